// Where a top-level window opens.
#pragma once

class QWidget;

namespace vireloop {

// Moves a top-level window to the centre of its screen.
void centreOnScreen(QWidget& window);

} // namespace vireloop
