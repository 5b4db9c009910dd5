// Runs the conversions of one press of Convert, one file after the other, on
// a worker thread. Everything the conversions report goes through a
// ProgressSink that carries each call over to the GUI thread and waits until
// the window has applied it, because the window's widgets may only be
// touched on the GUI thread.
#pragma once

#include <QString>
#include <QThread>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/conversion_job.h"
#include "convert/conversion.h"

namespace vireloop {

// What one file of a run came to.
struct FileOutcome {
    ConversionReport report; // ok(): converted
    // The conversion's own message, if it gave one, and its caption (empty:
    // the program's title); the window decides how to show it.
    QString message;
    QString caption;
    uint64_t inputBytes = 0; // the input's size when its conversion started; 0 when unknown
    bool pngInput = false;   // the input was a PNG then (by its first bytes), else a GIF
    // The conversion failed rather than replace a file the user had not
    // agreed to replace.
    OutputLeftAlone leftAlone = OutputLeftAlone::No;
    double seconds = 0;
};

// What the worker shows; implemented by the main window, called on the GUI
// thread only.
class ProgressView {
public:
    virtual ~ProgressView() = default;
    // The progress of the file being converted.
    virtual void showRange(int64_t maximum) = 0;
    virtual void showPosition(int64_t position) = 0;
    virtual void showText(const QString& text) = 0;
    // The file at index (as given to start) starts, and has ended.
    virtual void fileStarted(size_t index) = 0;
    virtual void fileFinished(size_t index, const FileOutcome& outcome) = 0;
    // Every file of the run has ended, or the run was stopped before the
    // rest started.
    virtual void runFinished(bool stopped) = 0;
};

// The conversion a worker runs; runJob is the real one.
using ConversionFunction = std::function<ConversionReport(const ConversionJob&, ProgressSink&)>;

// runConversion on the job's paths and request.
ConversionReport runJob(const ConversionJob& job, ProgressSink& sink);

// One file of a run: its index for the view, and its job.
struct RunFile {
    size_t index = 0;
    ConversionJob job;
};

class ConversionWorker {
public:
    // view lives on the thread of guiObject, which outlives the worker.
    ConversionWorker(QObject& guiObject, ProgressView& view, ConversionFunction convert = runJob);
    ~ConversionWorker();
    ConversionWorker(const ConversionWorker&) = delete;
    ConversionWorker& operator=(const ConversionWorker&) = delete;

    // Starts converting files, in order, on a new thread; refused (false)
    // while a run goes on. The jobs are the worker's own copies from here on.
    bool start(std::vector<RunFile> files);
    // True from start until the run has finished.
    bool running() const { return running_; }
    // Asks the run to stop: the conversion under way ends at its next check
    // (between frames or deflate blocks), removing its temporary file, and no
    // further file starts. Returns at once; the end is reported as usual.
    void requestStop() { cancel_ = true; }
    bool stopRequested() const { return cancel_; }
    // Asks a running conversion to stop, stops forwarding its reports to the
    // view and waits until its thread has ended. Events keep being processed
    // meanwhile, so a report already on its way cannot deadlock the wait.
    void stopAndWait();

private:
    class Sink;
    void work(const std::vector<RunFile>& files);
    // Carries fn out on the GUI thread and waits; does nothing once detached.
    void onGuiThread(const std::function<void()>& fn);

    QObject& guiObject_;
    ProgressView& view_;
    ConversionFunction convert_;
    std::unique_ptr<QThread> thread_;
    bool running_ = false;          // GUI thread only
    std::atomic<bool> cancel_{false};
    std::atomic<bool> detached_{false};
};

} // namespace vireloop
