/*
 * Measures a font to get the base units, then scales layout rectangles by them in integer
 * arithmetic.
 */
#include "app/dialog_units.h"

#include <QFont>
#include <QFontMetrics>
#include <QWidget>

namespace vireloop {

namespace {

// value * numerator / denominator rounded to the nearest integer.
int scaleRounded(int value, int numerator, int denominator) {
    // Widened before multiplying so that the product cannot overflow int.
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    // Division truncates toward zero, so half is added away from zero: 63 / 4 gives 65 / 4 = 16,
    // and -63 / 4 gives -16.
    return static_cast<int>(product >= 0 ? (product + half) / denominator
                                         : (product - half) / denominator);
}

} // namespace

DialogBaseUnits baseUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const int width = metrics.horizontalAdvance(QString::fromLatin1(kLetters));
    // Adding 26, half of 52, rounds the average: a width of 390 gives 416 / 52 = 8, while 389
    // gives 7.
    return {(width + 26) / 52, metrics.height()};
}

QRect dialogToPixels(const QRect& units, const DialogBaseUnits& base) {
    // Position and size are rounded separately. With base units 7 by 15, a width of 258 becomes
    // 452 and a height of 12 becomes 23.
    return {scaleRounded(units.x(), base.charWidth, 4), scaleRounded(units.y(), base.charHeight, 8),
            scaleRounded(units.width(), base.charWidth, 4),
            scaleRounded(units.height(), base.charHeight, 8)};
}

} // namespace vireloop
