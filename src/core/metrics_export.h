#pragma once
// Keeps talmira.prom up to date in the metrics folder of the settings: rewritten whole (see
// platform/replace_file.h) after every run, at start-up and after every change of the list or
// of the folder. How the last write went is kept in the settings (`metrics_error`), where the
// page shows it.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/db.h"

namespace talmira {

class MetricsExporter {
  public:
    explicit MetricsExporter(Db& db);
    ~MetricsExporter();  // lets a write under way finish, drops one that was only asked for
    MetricsExporter(const MetricsExporter&) = delete;
    MetricsExporter& operator=(const MetricsExporter&) = delete;

    // Writes the file now, on the calling thread, when a folder is set; takes the `Db` lock
    // to read and, when the outcome changed, to keep it, never across the write. Answers why
    // it failed (Russian, for the user), none when it worked or no folder is set. Exports are
    // one at a time, so the newest state is the one left in the folder.
    std::optional<std::string> export_now();

    // The same soon, on the exporter's own thread: never waits. Requests that come while one
    // is waiting are answered by one write.
    void request();

  private:
    void work();

    Db& db_;
    std::mutex one_at_a_time_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool pending_ = false;
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace talmira
