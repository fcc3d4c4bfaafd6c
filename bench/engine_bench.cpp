// Throughput of hashing, of the folder walk and of a whole check over a folder of small files.
//   cmake --build build/release --target talmira_bench && build/release/bench/talmira_bench
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "core/check_run.h"
#include "core/hashing.h"
#include "core/inventory.h"

namespace fs = std::filesystem;
using namespace talmira;

namespace {

// Creation does nothing if the folder is already there, and nothing here deletes it, so generated
// data outlives the process and later runs can reuse it.
fs::path scratch(const std::string& name) {
    const auto p = fs::temp_directory_path() / ("talmira-bench-" + name);
    fs::create_directories(p);
    return p;
}

fs::path big_file(std::size_t bytes) {
    const auto p = scratch("hash") / ("file-" + std::to_string(bytes));
    // The size check catches a file cut short by an interrupted run: it is opened again with
    // truncation and rewritten from the fixed seed, giving the same bytes.
    if (fs::exists(p) && fs::file_size(p) == bytes) return p;
    std::mt19937_64 rng(42);
    std::ofstream out(p, std::ios::binary);
    // 131072 words of 8 bytes make a 1 MiB block, so the 256 MiB file takes 256 rounds; the min
    // below trims the last write when the size is no multiple of that.
    std::vector<std::uint64_t> block(1 << 17);
    for (std::size_t written = 0; written < bytes;) {
        for (auto& v : block) v = rng();
        const auto n = std::min(bytes - written, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        written += n;
    }
    return p;
}

fs::path tree(int files) {
    const auto root = scratch("tree-" + std::to_string(files));
    // The marker is written after the last file, so a tree whose making was interrupted lacks it
    // and is written again over the same names.
    if (fs::exists(root / "done")) return root;
    for (int i = 0; i < files; ++i) {
        // Spreads the files evenly over 100 folders: 5000 files give 50 in each, 20000 give 200.
        const auto dir = root / ("d" + std::to_string(i % 100));
        fs::create_directories(dir);
        std::ofstream(dir / ("f" + std::to_string(i))) << "content " << i;
    }
    std::ofstream(root / "done") << "";
    return root;
}

void BM_hash_file(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    // Made before the timed loop, so generating the data does not count towards the throughput.
    const auto p = big_file(bytes);
    for (auto _ : state) benchmark::DoNotOptimize(hash_file(p));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_hash_file)->Arg(1 << 20)->Arg(256 << 20)->Unit(benchmark::kMillisecond);

void BM_take_inventory(benchmark::State& state) {
    const auto root = tree(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(take_inventory(root.string()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_take_inventory)->Arg(20'000)->Unit(benchmark::kMillisecond);

struct NullAnnouncer : CheckAnnouncer {
    void show_notification(const std::string&, const std::string&) override {}
    void emit_event(std::string_view, const std::string&) override {}
};

// A later check of a folder whose files are all known: one lookup and one touch per file,
// a sample re-hashed, each statement its own commit.
void BM_run_check_known_folder(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    const auto root = tree(files);
    const auto db_file = scratch("db") / ("bench-" + std::to_string(files) + ".sqlite3");
    fs::remove(db_file);
    Db db(std::move(open_database_file(db_file).value()));
    {
        auto g = db.lock().value();
        auto s = sqlite::Statement::prepare(g.connection(),
                                            "INSERT INTO backups (id, name, path, schedule, created_at) "
                                            "VALUES ('b', 'bench', ?1, 'daily', 'c')").value();
        s.bind(1, root.string());
        (void)s.run();
    }
    NullAnnouncer announcer;
    CheckEnv env{db, announcer, db_file};
    // One check may fingerprint only part of the files, so checks repeat until the table holds at
    // least `files` rows; otherwise the timed loop would still be measuring first-time hashing.
    // The guard is scoped to one pass, so it is released before the next check.
    while (true) {  // take every file into the fingerprint table first
        (void)run_check(env, "b");
        auto g = db.lock().value();
        auto s = sqlite::Statement::prepare(g.connection(), "SELECT count(*) FROM file_hashes").value();
        (void)s.step();
        if (s.integer(0).value() >= files) break;
    }
    for (auto _ : state) (void)run_check(env, "b");
    state.SetItemsProcessed(state.iterations() * files);
}
// The count is fixed at three timed checks, 15000 files in all, instead of being chosen by the
// library.
BENCHMARK(BM_run_check_known_folder)->Arg(5'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
