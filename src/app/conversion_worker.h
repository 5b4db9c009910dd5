// Runs one conversion at a time on a worker thread. Everything the
// conversion reports goes through a ProgressSink that carries each call over
// to the GUI thread and waits until the window has applied it, because the
// window's widgets may only be touched on the GUI thread.
#pragma once

#include <QString>
#include <QThread>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/conversion_job.h"
#include "convert/conversion.h"

namespace vireloop {

// What the worker shows; implemented by the main window, called on the GUI
// thread only.
class ProgressView {
public:
    virtual ~ProgressView() = default;
    virtual void showRange(int64_t maximum) = 0;
    virtual void showPosition(int64_t position) = 0;
    virtual void showText(const QString& text) = 0;
    // An empty title means the program's default title.
    virtual void showMessage(const QString& text, const QString& title) = 0;
    virtual void setControlsEnabled(bool enabled) = 0;
    // The conversion has returned result (0 success, else failure).
    virtual void conversionFinished(int result) = 0;
};

// The conversion a worker runs; runJob is the real one.
using ConversionFunction =
    std::function<int(const ConversionJob&, ProgressSink&, const ConversionControl&)>;

int runJob(const ConversionJob& job, ProgressSink& sink, const ConversionControl& control);

class ConversionWorker {
public:
    // view lives on the thread of guiObject, which outlives the worker.
    ConversionWorker(QObject& guiObject, ProgressView& view, ConversionFunction convert = runJob);
    ~ConversionWorker();
    ConversionWorker(const ConversionWorker&) = delete;
    ConversionWorker& operator=(const ConversionWorker&) = delete;

    // Starts a conversion of job on a new thread; refused (false) while one
    // runs. The job is the worker's own copy from here on.
    bool start(ConversionJob job);
    // True from start until the conversion has finished.
    bool running() const { return running_; }
    // Asks a running conversion to stop, stops forwarding its reports to the
    // view and waits until its thread has ended. Events keep being processed
    // meanwhile, so a report already on its way cannot deadlock the wait.
    void stopAndWait();

private:
    class Sink;
    void work(const ConversionJob& job);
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
