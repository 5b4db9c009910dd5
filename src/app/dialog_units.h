// Dialog units: window layouts are given in units of the dialog font, a
// quarter of its average character width across and an eighth of its
// character height down, so that they scale with the font.
#pragma once

#include <QRect>

class QFont;
class QWidget;

namespace vireloop {

struct DialogBaseUnits {
    int charWidth = 0;  // average character width in pixels
    int charHeight = 0; // character height in pixels
};

// The base units of a font: the average width of the 52 Latin letters,
// rounded, and the font's height.
DialogBaseUnits baseUnitsOf(const QFont& font);

// A rectangle in dialog units converted to pixels (each value rounded).
QRect dialogToPixels(const QRect& units, const DialogBaseUnits& base);

} // namespace vireloop
