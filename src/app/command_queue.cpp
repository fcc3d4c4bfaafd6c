#include "app/command_queue.h"

namespace talmira::app {

CommandQueue::CommandQueue() : worker_(new QObject) {
    thread_.setObjectName(QStringLiteral("commands"));
    worker_->moveToThread(&thread_);
    thread_.start();
}

CommandQueue::~CommandQueue() {
    thread_.quit();
    thread_.wait();
    delete worker_;
}

void CommandQueue::post(std::function<void()> job) {
    // Queued calls to one object are delivered in the order they were posted.
    QMetaObject::invokeMethod(
        worker_,
        [job = std::move(job)] {
            try {
                job();
            } catch (...) {
            }
        },
        Qt::QueuedConnection);
}

}  // namespace talmira::app
