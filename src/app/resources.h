// The program's icons, compiled into the program from res/vireloop.qrc.
#pragma once

class QIcon;

namespace vireloop {

// The program icon in all its sizes.
QIcon programIcon();
// The settings button's icon: a crossed wrench and screwdriver.
QIcon settingsIcon();

} // namespace vireloop
