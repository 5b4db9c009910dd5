/*
 * Carries AppSettings to and from the key-value store of QSettings. Loading starts from a
 * default-constructed object and overwrites a member only when the stored value passes its check,
 * so a partly filled or damaged store still gives a usable result. Saving writes the same keys and
 * drops the older count keys, which loading consults only as a fallback.
 */
#include "app/app_settings.h"

#include <QSettings>
#include <algorithm>

namespace vireloop {

namespace {

constexpr char kMethodKey[] = "compression/method";
constexpr char kLevelKey[] = "compression/level";
constexpr char kMergeFramesKey[] = "compression/mergeFrames";
constexpr char kOptimizePaletteKey[] = "compression/optimizePalette";
constexpr char kVerifyKey[] = "output/verify";

// A method's count: "compression/iterations/7zip".
QString countKey(const CompressionMethodInfo& m) {
    return QStringLiteral("compression/iterations/") + QLatin1String(m.name);
}

// Where earlier versions kept the counts of the two methods that had one.
struct EarlierCountKey {
    CompressionMethod method;
    const char* key;
};
constexpr EarlierCountKey kEarlierCountKeys[] = {
    {Method7zip, "compression/iterations7zip"},
    {MethodZopfli, "compression/iterationsZopfli"},
};

// Text that is no whole number fails here just as a missing key does. value is overwritten even
// then, so callers must test the result before they use it.
bool numberFrom(const QVariant& stored, qlonglong& value) {
    bool ok = false;
    value = stored.toLongLong(&ok);
    return stored.isValid() && ok;
}

// Compares as text because a bool reads back as "true" or "false" whether it was just set or came
// from a settings file. Anything else, such as "1", gives the fallback.
bool flagFrom(const QSettings& store, const char* key, bool fallback) {
    const QVariant value = store.value(QLatin1String(key));
    if (!value.isValid())
        return fallback;
    const QString text = value.toString();
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return fallback;
}

} // namespace

// The 0 for a method outside the array reads like "no count", which fillJob replaces with the
// method's default.
int32_t AppSettings::count(CompressionMethod m) const {
    const auto i = static_cast<size_t>(m);
    return i < counts.size() ? counts[i] : 0;
}

void AppSettings::setCount(CompressionMethod m, int32_t n) {
    const auto i = static_cast<size_t>(m);
    if (i < counts.size())
        counts[i] = n;
}

AppSettings loadSettings(const QSettings& store) {
    const AppSettings defaults;
    AppSettings s;
    if (const CompressionMethodInfo* m = findMethod(store.value(QLatin1String(kMethodKey)).toString().toStdString()))
        s.method = m->id;
    for (const CompressionMethodInfo& m : compressionMethods) {
        const int32_t most = offeredMaxCount(m);
        if (most == 0)
            continue;
        QVariant stored = store.value(countKey(m));
        // Only a missing key leads to the older one; a present but unreadable count leaves the
        // default.
        if (!stored.isValid())
            for (const EarlierCountKey& earlier : kEarlierCountKeys)
                if (earlier.method == m.id)
                    stored = store.value(QLatin1String(earlier.key));
        qlonglong value = 0;
        // Clamped while still 64 bits wide: with a limit of 1000, a stored 4294967297 gives 1000,
        // whereas narrowing first would turn it into 1.
        if (numberFrom(stored, value))
            s.setCount(m.id, static_cast<int32_t>(std::clamp<qlonglong>(value, 1, most)));
    }
    qlonglong level = 0;
    // Unlike a count, a level out of range is dropped, not moved to the nearest limit.
    if (numberFrom(store.value(QLatin1String(kLevelKey)), level) && level >= minLevel && level <= maxLevel)
        s.level = static_cast<int>(level);
    s.mergeFrames = flagFrom(store, kMergeFramesKey, defaults.mergeFrames);
    // The key holds the opposite of the member, so value and fallback are both negated: a stored
    // "true" gives keepPalette false, and a missing key gives the default back.
    s.keepPalette = !flagFrom(store, kOptimizePaletteKey, !defaults.keepPalette);
    s.verify = flagFrom(store, kVerifyKey, defaults.verify);
    return s;
}

void saveSettings(QSettings& store, const AppSettings& settings) {
    store.setValue(QLatin1String(kMethodKey), QLatin1String(methodInfo(settings.method).name));
    for (const CompressionMethodInfo& m : compressionMethods)
        if (offeredMaxCount(m) != 0)
            store.setValue(countKey(m), settings.count(m.id));
    for (const EarlierCountKey& earlier : kEarlierCountKeys)
        store.remove(QLatin1String(earlier.key));
    store.setValue(QLatin1String(kLevelKey), settings.level);
    store.setValue(QLatin1String(kMergeFramesKey), settings.mergeFrames);
    store.setValue(QLatin1String(kOptimizePaletteKey), !settings.keepPalette);
    store.setValue(QLatin1String(kVerifyKey), settings.verify);
}

} // namespace vireloop
