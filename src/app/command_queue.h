#pragma once
// The one thread that runs the page's inline commands, one at a time in the order they were
// posted. A command waiting there on the `Db` lock (while a check holds it) keeps neither
// the window nor the tray waiting.
#include <QThread>
#include <functional>

namespace talmira::app {

class CommandQueue {
  public:
    CommandQueue();
    // Waits for the job that runs, drops those not started yet.
    ~CommandQueue();
    CommandQueue(const CommandQueue&) = delete;
    CommandQueue& operator=(const CommandQueue&) = delete;

    // Any thread. An exception leaving `job` is swallowed here, so it never ends the thread;
    // jobs are expected to turn their failures into answers themselves.
    void post(std::function<void()> job);

  private:
    QThread thread_;
    QObject* worker_;
};

}  // namespace talmira::app
