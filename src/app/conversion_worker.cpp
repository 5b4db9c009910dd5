#include "app/conversion_worker.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>

#include "tools_common/temp_file_registry.h"

namespace vireloop {

int runJob(const ConversionJob& job, ProgressSink& sink, const ConversionControl& control) {
    ConversionControl withJob = control;
    withJob.verify = job.verify;
    ConversionReport report;
    const int result = runConversion(job.inputPath, job.outputPath, job.method, job.iterations,
                                     job.keepPalette, sink, withJob, &report);
    // A file written otherwise than asked (another method for some frames)
    // is said so once it is done.
    for (const std::string& warning : report.warnings)
        sink.showMessage("Warning: " + warning, std::nullopt);
    return result;
}

class ConversionWorker::Sink final : public ProgressSink {
public:
    explicit Sink(ConversionWorker& worker) : worker_(worker) {}
    void setRange(int64_t maximum) override {
        worker_.onGuiThread([&] { worker_.view_.showRange(maximum); });
    }
    void setPosition(int64_t position) override {
        worker_.onGuiThread([&] { worker_.view_.showPosition(position); });
    }
    void setText(const std::string& text) override {
        worker_.onGuiThread([&] { worker_.view_.showText(QString::fromStdString(text)); });
    }
    void showMessage(const std::string& text, const std::optional<std::string>& caption) override {
        worker_.onGuiThread([&] {
            worker_.view_.showMessage(QString::fromStdString(text),
                                      caption ? QString::fromStdString(*caption) : QString());
        });
    }

private:
    ConversionWorker& worker_;
};

ConversionWorker::ConversionWorker(QObject& guiObject, ProgressView& view,
                                   ConversionFunction convert)
    : guiObject_(guiObject), view_(view), convert_(std::move(convert)) {}

ConversionWorker::~ConversionWorker() { stopAndWait(); }

bool ConversionWorker::start(ConversionJob job) {
    if (running_)
        return false;
    // The previous thread has made its last call to the view; it only has to
    // return, so this wait is short and cannot block on the GUI thread.
    if (thread_) {
        thread_->wait();
        thread_.reset();
    }
    cancel_ = false;
    detached_ = false;
    thread_.reset(QThread::create([this, job = std::move(job)] { work(job); }));
    running_ = true;
    thread_->start();
    return true;
}

void ConversionWorker::stopAndWait() {
    if (!thread_)
        return;
    cancel_ = true;
    detached_ = true;
    while (!thread_->wait(QDeadlineTimer(10)))
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    thread_.reset();
    running_ = false;
}

void ConversionWorker::onGuiThread(const std::function<void()>& fn) {
    if (detached_)
        return;
    QMetaObject::invokeMethod(
        &guiObject_,
        [this, &fn] {
            if (!detached_)
                fn();
        },
        Qt::BlockingQueuedConnection);
}

void ConversionWorker::work(const ConversionJob& job) {
    Sink sink(*this);
    sink.setRange(48);
    sink.setPosition(0);
    onGuiThread([this] { view_.setControlsEnabled(false); });
    ConversionControl control{&cancel_, 0};
    control.tempFiles = &processTempFiles(); // removed by the stop signals' handler
    const int result = convert_(job, sink, control);
    onGuiThread([this, result] {
        running_ = false;
        view_.conversionFinished(result);
    });
}

} // namespace vireloop
