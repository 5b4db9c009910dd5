/*
 * Runs a list of conversion jobs on one background thread and hands their progress and results to
 * the view on the GUI thread. Each report is a blocking call: the worker waits until the GUI
 * thread has carried it out, so only one side touches the shared data at a time. Two atomic flags
 * steer the run: cancel_ ends the work, while detached_ silences the reports. Stopping from the
 * GUI thread therefore has to keep its event loop turning until the thread is gone.
 */
#include "app/conversion_worker.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaObject>
#include <sys/stat.h>
#include <unistd.h>

#include "convert/progress_scale.h"
#include "tools_common/input_kind.h"
#include "tools_common/temp_file_registry.h"

namespace vireloop {

namespace {

// Follows symbolic links; directories, pipes and paths that cannot be read give 0.
uint64_t regularFileSize(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
}

} // namespace

ConversionReport runJob(const ConversionJob& job, ProgressSink& sink) {
    return runConversion(job.inputPath, job.outputPath, job.request, sink);
}

class ConversionWorker::Sink final : public ProgressSink {
public:
    Sink(ConversionWorker& worker, FileOutcome& outcome) : worker_(worker), outcome_(outcome) {}
    void setRange(int64_t maximum) override {
        worker_.onGuiThread([&] { worker_.view_.showRange(maximum); });
    }
    void setPosition(int64_t position) override {
        worker_.onGuiThread([&] { worker_.view_.showPosition(position); });
    }
    void setText(const std::string& text) override {
        worker_.onGuiThread([&] { worker_.view_.showText(QString::fromStdString(text)); });
    }
    // Kept for the end of the file, when the reason is known and can be
    // shown with it.
    void showMessage(const std::string& text, const std::optional<std::string>& caption) override {
        // The first message that is not blank wins; later ones for the same file are dropped.
        if (!outcome_.message.isEmpty())
            return;
        outcome_.message = QString::fromStdString(text).trimmed();
        outcome_.caption = caption ? QString::fromStdString(*caption) : QString();
    }

private:
    ConversionWorker& worker_;
    FileOutcome& outcome_;
};

ConversionWorker::ConversionWorker(QObject& guiObject, ProgressView& view,
                                   ConversionFunction convert)
    : guiObject_(guiObject), view_(view), convert_(std::move(convert)) {}

ConversionWorker::~ConversionWorker() { stopAndWait(); }

bool ConversionWorker::start(std::vector<RunFile> files) {
    if (running_)
        return false;
    // The previous thread has made its last call to the view; it only has to
    // return, so this wait is short and cannot block on the GUI thread.
    if (thread_) {
        thread_->wait();
        thread_.reset();
    }
    // Reset only after the previous thread has ended, since it reads the same flags.
    cancel_ = false;
    detached_ = false;
    thread_.reset(QThread::create([this, files = std::move(files)] { work(files); }));
    running_ = true;
    thread_->start();
    return true;
}

void ConversionWorker::stopAndWait() {
    if (!thread_)
        return;
    cancel_ = true;
    detached_ = true;
    // The worker may be blocked in onGuiThread, which returns only once this thread handles the
    // queued call. Waiting in slices of 10 ms with event processing between them lets that happen;
    // user input is held back so that no click acts in the middle of the stop.
    while (!thread_->wait(QDeadlineTimer(10)))
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    thread_.reset();
    // Needed here because the run's last call, which normally clears it, is skipped once detached.
    running_ = false;
}

void ConversionWorker::onGuiThread(const std::function<void()>& fn) {
    if (detached_)
        return;
    QMetaObject::invokeMethod(
        &guiObject_,
        [this, &fn] {
            // Checked again because stopAndWait may have set the flag after this call was queued.
            // Capturing fn by reference is sound since the worker waits for the call to end.
            if (!detached_)
                fn();
        },
        Qt::BlockingQueuedConnection);
}

void ConversionWorker::work(const std::vector<RunFile>& files) {
    bool stopped = false;
    for (const RunFile& file : files) {
        if (cancel_) {
            stopped = true;
            break;
        }
        FileOutcome outcome;
        Sink sink(*this, outcome);
        onGuiThread([&] { view_.fileStarted(file.index); });
        // Takes the display back to the start, so the previous file's progress does not linger.
        sink.setRange(progressUnitsPerFrame);
        sink.setPosition(0);
        ConversionJob job = file.job;
        // The pointer stays valid for the whole conversion, as the destructor waits for the
        // thread.
        job.request.cancel = &cancel_;
        job.request.tempFiles = &processTempFiles(); // removed by the stop signals' handler
        outcome.inputBytes = regularFileSize(job.inputPath);
        outcome.pngInput = lookAtInput(job.inputPath).kind == InputKind::Png;
        QElapsedTimer clock;
        clock.start();
        outcome.report = convert_(job, sink);
        outcome.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        outcome.leftAlone = outputLeftAlone(job, outcome.report);
        // A stop request that comes too late to fail the last file does not count: if that file
        // still converts, the run is reported as completed. With files left, the check at the top
        // of the loop reports it as stopped.
        stopped = stopped || (cancel_ && !outcome.report.ok());
        onGuiThread([&] { view_.fileFinished(file.index, outcome); });
    }
    onGuiThread([this, stopped] {
        // Cleared on the GUI thread before the view is told, so running() is already false inside
        // runFinished.
        running_ = false;
        view_.runFinished(stopped);
    });
}

} // namespace vireloop
