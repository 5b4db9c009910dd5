/*
 * Builds the English texts that report a conversion: byte counts, size changes, times, and whole
 * lines for one file or a run. The line builders join pieces from the smaller formatters, so a
 * single file and a summary round alike. No call depends on an earlier one. An empty size change
 * means there is nothing to compare, and the callers then leave out its comma too.
 */
#include "app/result_text.h"

#include <QLocale>
#include <cmath>

namespace vireloop {

QString numberText(uint64_t number) {
    // Fixed to US English so that the grouping does not follow the desktop's locale.
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.toString(static_cast<qulonglong>(number));
}

QString bytesText(uint64_t bytes) {
    return numberText(bytes) + (bytes == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
}

QString sizeChangeText(uint64_t gifBytes, uint64_t pngBytes, const QString& gif) {
    // This also keeps the division below from a zero divisor.
    if (gifBytes == 0)
        return {};
    if (gifBytes == pngBytes)
        return gif.isEmpty() ? QStringLiteral("the same size") : QStringLiteral("as large as %1").arg(gif);
    // The sizes are unsigned, so the smaller is taken from the larger; the other way round would
    // wrap to a huge number.
    const bool smaller = pngBytes < gifBytes;
    const double difference = smaller ? static_cast<double>(gifBytes - pngBytes)
                                      : static_cast<double>(pngBytes - gifBytes);
    const double percent = difference * 100.0 / static_cast<double>(gifBytes);
    QString amount;
    // The limits sit where rounding changes the form: 0.95 already rounds to "1", 0.94 gives
    // "0.9", and below 0.05 one decimal would show "0.0".
    if (percent >= 0.95)
        amount = QString::number(std::llround(percent));
    else if (percent >= 0.05)
        amount = QString::number(percent, 'f', 1);
    else
        amount = QStringLiteral("less than 0.1");
    const QString change =
        QStringLiteral("%1 % %2").arg(amount, smaller ? QStringLiteral("smaller") : QStringLiteral("larger"));
    return gif.isEmpty() ? change : change + QStringLiteral(" than ") + gif;
}

QString durationText(double seconds) {
    // Negated so that NaN, which fails every such comparison, becomes 0 along with negative
    // values.
    if (!(seconds >= 0))
        seconds = 0;
    if (seconds < 0.05)
        return QStringLiteral("less than 0.1 s");
    if (seconds < 9.95)
        return QStringLiteral("%1 s").arg(QString::number(seconds, 'f', 1));
    // Rounded before the unit is chosen: 59.6 becomes 60 and reads "1 min 0 s", not "60 s".
    const long long whole = std::llround(seconds);
    if (whole < 60)
        return QStringLiteral("%1 s").arg(whole);
    if (whole < 3600)
        return QStringLiteral("%1 min %2 s").arg(whole / 60).arg(whole % 60);
    // Leftover seconds are dropped: 3785 leaves 185 after the hour, which gives 3 min.
    return QStringLiteral("%1 h %2 min").arg(whole / 3600).arg(whole % 3600 / 60);
}

QString resultLine(const QString& outputName, uint64_t gifBytes, uint64_t pngBytes, double seconds,
                   const QString& input) {
    QString line = outputName + QStringLiteral(": ") + bytesText(pngBytes);
    const QString change = sizeChangeText(gifBytes, pngBytes, input);
    if (!change.isEmpty())
        line += QStringLiteral(", ") + change;
    return line + QStringLiteral(", ") + durationText(seconds);
}

QString failureLine(const QString& inputPath, const std::string& reason) {
    return inputPath + QStringLiteral(": ") + QString::fromStdString(reason);
}

QString runSummary(const RunTally& tally) {
    QString line = QStringLiteral("%1 of %2 files converted").arg(tally.converted).arg(tally.files);
    if (tally.failed > 0)
        line += QStringLiteral(", %1 failed").arg(tally.failed);
    if (tally.skipped > 0)
        line += QStringLiteral(", %1 skipped").arg(tally.skipped);
    if (tally.notReplaced > 0)
        line += QStringLiteral(", %1 not replaced").arg(tally.notReplaced);
    if (tally.stopped)
        line += QStringLiteral(", stopped");
    if (tally.converted > 0) {
        line += QStringLiteral(": %1 \u2192 %2").arg(numberText(tally.gifBytes), bytesText(tally.pngBytes));
        // A run that converted both kinds gets the neutral word.
        const QString inputs = tally.pngConverted == 0                ? QStringLiteral("the GIFs")
                               : tally.pngConverted == tally.converted ? QStringLiteral("the PNGs")
                                                                       : QStringLiteral("the inputs");
        const QString change = sizeChangeText(tally.gifBytes, tally.pngBytes, inputs);
        if (!change.isEmpty())
            line += QStringLiteral(", ") + change;
    }
    return line + QStringLiteral(", ") + durationText(tally.seconds);
}

} // namespace vireloop
