/*
 * Writes the metrics file on request, either on the calling thread or on a worker thread that
 * sleeps until it is asked. Both ways go through export_now, which reads under the Db lock, writes
 * without it and then takes it again to store the outcome.
 */
#include "core/metrics_export.h"

#include <exception>

#include "base/utf8.h"
#include "core/metrics.h"
#include "core/settings.h"
#include "platform/replace_file.h"

namespace talmira {
namespace {

// Keeps `error` as the outcome of writing into `folder`, unless the folder was changed
// meanwhile: that change cleared the outcome, and the write into the new folder will tell.
void keep_outcome(Db& db, const std::string& folder, const std::optional<std::string>& error) {
    auto guard = db.lock();
    if (!guard) return;
    auto settings = load_settings(*guard);
    // An unchanged outcome is not saved again, which spares a database write after each export
    // that ends like the last.
    if (!settings || settings->metrics_dir != folder || settings->metrics_error == error) return;
    settings->metrics_error = error;
    (void)save_settings(*guard, *settings);
}

}  // namespace

// The thread may enter work() at once, which is safe only because `thread_` is declared last,
// after the mutexes and flags it uses.
MetricsExporter::MetricsExporter(Db& db) : db_(db), thread_([this] { work(); }) {}

MetricsExporter::~MetricsExporter() {
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

std::optional<std::string> MetricsExporter::export_now() {
    try {
        const std::lock_guard one(one_at_a_time_);
        std::string folder;
        std::expected<std::vector<BackupMetrics>, std::string> metrics;
        {
            // The guard lives only in this block, so rendering and the file write do not hold up
            // other users of the database.
            auto guard = db_.lock();
            if (!guard) return std::string(kPoisonedLockMessage);
            auto settings = load_settings(*guard);
            if (!settings) return "Не удалось прочитать настройки: " + settings.error();
            folder = settings->metrics_dir;
            // With no folder set, this returns before keep_outcome and leaves the stored outcome
            // as it is.
            if (folder.empty()) return std::nullopt;
            metrics = load_metrics(*guard);
        }
        std::optional<std::string> error;
        if (!metrics) {
            error = "Не удалось собрать метрики: " + metrics.error();
        } else {
            const auto file = path_from_utf8(folder) / std::string(kMetricsFileName);
            auto written = platform::replace_file(file, render_metrics(*metrics));
            if (!written)
                error = "Не удалось записать " + std::string(kMetricsFileName) + " в папку " +
                        quote_input(folder, 200) + ": " + written.error();
        }
        keep_outcome(db_, folder, error);
        return error;
    } catch (const std::exception& e) {
        // On the worker thread an exception that escaped would end the process, so it becomes an
        // error text here.
        return "Не удалось записать метрики: " + std::string(e.what());
    }
}

void MetricsExporter::request() {
    {
        const std::lock_guard lock(mutex_);
        pending_ = true;
    }
    wake_.notify_one();
}

void MetricsExporter::work() {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return pending_ || quit_; });
            if (quit_) return;
            // Cleared before the export starts, so a request that arrives during the write causes
            // another one.
            pending_ = false;
        }
        (void)export_now();
    }
}

}  // namespace talmira
