/*
 * Translates between AppSettings and the text-like values of a QSettings store. Loading starts
 * from a default-constructed AppSettings and replaces a setting only where the store holds
 * something usable, so an empty or damaged store still gives a complete result. Saving writes the
 * same keys without checking ranges, because the limits are applied on the next load.
 */
#include "app/app_settings.h"

#include <QSettings>
#include <algorithm>

namespace vireloop {

namespace {

constexpr char kMethodKey[] = "compression/method";
constexpr char kIterations7zipKey[] = "compression/iterations7zip";
constexpr char kIterationsZopfliKey[] = "compression/iterationsZopfli";
constexpr char kOptimizePaletteKey[] = "compression/optimizePalette";
constexpr char kVerifyKey[] = "output/verify";

// The stored names of the methods, as the command-line tool spells them.
QString methodName(CompressionMethod method) {
    switch (method) {
    case MethodZlib: return QStringLiteral("zlib");
    case MethodZopfli: return QStringLiteral("zopfli");
    case MethodLibdeflate: return QStringLiteral("libdeflate");
    // Leaves the switch for the final return, so a value outside the enum also gets a name.
    case Method7zip: break;
    }
    return QStringLiteral("7zip");
}

// Only a missing or non-numeric value gives the fallback. A number out of range is pulled to the
// nearest limit, so a stored 0 becomes 1.
int32_t countFrom(const QSettings& store, const char* key, int32_t fallback, int32_t most) {
    bool ok = false;
    const qlonglong value = store.value(QLatin1String(key)).toLongLong(&ok);
    if (!ok)
        return fallback;
    return static_cast<int32_t>(std::clamp<qlonglong>(value, 1, most));
}

bool flagFrom(const QSettings& store, const char* key, bool fallback) {
    const QVariant value = store.value(QLatin1String(key));
    if (!value.isValid())
        return fallback;
    // A bool may come back as a bool or, once read from an INI file, as text; toString makes both
    // "true" or "false". Other text, such as "1", gives the fallback.
    const QString text = value.toString();
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return fallback;
}

} // namespace

AppSettings loadSettings(const QSettings& store) {
    const AppSettings defaults;
    AppSettings s;
    // A missing key reads as an empty string, which matches no name and leaves the default method
    // in place.
    const QString method = store.value(QLatin1String(kMethodKey)).toString();
    for (CompressionMethod m : {MethodZlib, Method7zip, MethodZopfli})
        if (method == methodName(m))
            s.method = m;
    s.iterations7zip = countFrom(store, kIterations7zipKey, defaults.iterations7zip, kMaxIterations7zip);
    s.iterationsZopfli = countFrom(store, kIterationsZopfliKey, defaults.iterationsZopfli, kMaxIterationsZopfli);
    // The store holds the opposite sense, true for optimising. The default is inverted on the way
    // in and the result on the way out, so a default of 0 passes as true and returns as 0.
    s.keepPalette = flagFrom(store, kOptimizePaletteKey, defaults.keepPalette == 0) ? 0 : 1;
    s.verify = flagFrom(store, kVerifyKey, defaults.verify);
    return s;
}

void saveSettings(QSettings& store, const AppSettings& settings) {
    store.setValue(QLatin1String(kMethodKey), methodName(settings.method));
    store.setValue(QLatin1String(kIterations7zipKey), settings.iterations7zip);
    store.setValue(QLatin1String(kIterationsZopfliKey), settings.iterationsZopfli);
    store.setValue(QLatin1String(kOptimizePaletteKey), settings.keepPalette == 0);
    store.setValue(QLatin1String(kVerifyKey), settings.verify);
}

} // namespace vireloop
