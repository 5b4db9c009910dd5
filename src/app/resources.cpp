#include "app/resources.h"

#include <QIcon>

// Registers the compiled resources once; a static library's resources are
// not registered by themselves. Must be called outside any namespace.
static void registerResources() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(vireloop);
        return true;
    }();
    (void)registered;
}

namespace vireloop {

QIcon programIcon() {
    registerResources();
    QIcon icon;
    for (const char* size : {"16", "32", "48"})
        icon.addFile(QStringLiteral(":/icons/vireloop-%1.png").arg(QLatin1String(size)));
    return icon;
}

QIcon settingsIcon() {
    registerResources();
    return QIcon(QStringLiteral(":/icons/settings.png"));
}

} // namespace vireloop
