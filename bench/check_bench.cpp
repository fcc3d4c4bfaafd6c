// What a check costs, side by side with what the same work costs with the tools a user would
// reach for: the walk against find, the hashing and the full verification against b3sum on
// one thread, and the bytes a check writes against the size of the database it keeps. Data is made
// once under $TALMIRA_BENCH_DIR (default: the system's temporary folder) and reused.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/check_run.h"
#include "core/hashing.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace talmira;

namespace {

fs::path data_dir() {
    const char* dir = std::getenv("TALMIRA_BENCH_DIR");
    const fs::path p = dir ? fs::path(dir) : fs::temp_directory_path() / "talmira-bench";
    fs::create_directories(p);
    return p;
}

// Best of `runs` wall-clock times, in seconds.
double best_of(int runs, const std::function<void()>& body) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        body();
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Runs a command with its output thrown away; exits the benchmark when it fails.
void run_tool(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (rc != 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", args[0].c_str());
        std::exit(1);
    }
}

// Bytes this process has caused to be written to storage (page-dirtying time).
std::uint64_t bytes_written() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "write_bytes:") return value;
    return 0;
}

void write_random(const fs::path& p, std::size_t bytes, std::mt19937_64& rng) {
    std::vector<std::uint64_t> block(std::min<std::size_t>(bytes / 8 + 1, 1 << 17));
    std::ofstream out(p, std::ios::binary);
    for (std::size_t written = 0; written < bytes;) {
        for (auto& v : block) v = rng();
        const auto n = std::min(bytes - written, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        written += n;
    }
}

// A folder of `files` files of `bytes` each (small ones hold a line of text), made once.
fs::path tree(int files, std::size_t bytes) {
    const auto root = data_dir() / ("tree-" + std::to_string(files) + "x" + std::to_string(bytes));
    if (fs::exists(root / ".." / (root.filename().string() + ".done"))) return root;
    fs::remove_all(root);
    std::mt19937_64 rng(42);
    for (int i = 0; i < files; ++i) {
        const auto dir = root / ("d" + std::to_string(i % 100));
        fs::create_directories(dir);
        const auto p = dir / ("f" + std::to_string(i));
        if (bytes == 0)
            std::ofstream(p) << "content " << i;
        else
            write_random(p, bytes, rng);
    }
    std::ofstream(root.string() + ".done") << "";
    return root;
}

struct NullAnnouncer : CheckAnnouncer {
    void show_notification(const std::string&, const std::string&) override {}
    void emit_event(std::string_view, const std::string&) override {}
};

// A fresh database with one backup of `folder`.
struct Bench {
    fs::path file;
    Db db;
    NullAnnouncer announcer;
    CheckEnv env{db, announcer, file};

    static sqlite::Connection fresh(const fs::path& file) {
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
        return std::move(open_database_file(file).value());
    }
    Bench(fs::path f, const fs::path& folder) : file(std::move(f)), db(fresh(file)) {
        auto g = db.lock().value();
        (void)sqlite::exec(g.connection(),
                           "INSERT INTO backups (id, name, path, schedule, created_at) "
                           "VALUES ('b', 'bench', '" +
                               folder.string() + "', 'daily', 'c')");
    }
    void check() {
        if (auto r = run_check(env, "b"); !r) {
            std::fprintf(stderr, "check failed: %s\n", r.error().c_str());
            std::exit(1);
        }
    }
    void verify() {
        if (auto r = run_verification(env, "b"); !r) {
            std::fprintf(stderr, "verification failed: %s\n", r.error().c_str());
            std::exit(1);
        }
    }
    std::int64_t count(const std::string& sql) {
        auto g = db.lock().value();
        auto s = sqlite::Statement::prepare(g.connection(), sql).value();
        (void)s.step();
        return s.integer(0).value_or(-1);
    }
    std::vector<std::string> paths(const fs::path& folder) {
        auto g = db.lock().value();
        auto s =
            sqlite::Statement::prepare(g.connection(), "SELECT rel_path FROM file_hashes").value();
        std::vector<std::string> out;
        while (s.step().value_or(false)) out.push_back((folder / s.text(0).value()).string());
        return out;
    }
};

// Drops the files' pages from the page cache (clean pages go without root rights), so the
// next read comes from the disk.
void evict(const fs::path& folder) {
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file()) continue;
        const int fd = ::open(e.path().c_str(), O_RDONLY);
        if (fd < 0) continue;
        (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// The best of `runs` timings of `body`, each after `before` (not timed).
double best_after(int runs, const std::function<void()>& before,
                  const std::function<void()>& body) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        before();
        best = std::min(best, best_of(1, body));
    }
    return best;
}

void row(const char* what, const std::string& app, const std::string& reference, double ratio,
         const char* target) {
    std::printf("%-46s %12s   %-22s %6.2fx  %s\n", what, app.c_str(), reference.c_str(), ratio,
                target);
}

std::string secs(double s) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3f s", s);
    return b;
}

std::string mib(double bytes) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f MiB", bytes / 1048576.0);
    return b;
}

}  // namespace

int main() {
    const fs::path dir = data_dir();
    std::printf("%-46s %12s   %-22s %7s  %s\n", "", "Тальмира", "reference", "ratio", "target");

    {  // A later check of a large backup whose files are all known.
        const auto folder = tree(100'000, 0);
        Bench b(dir / "steady.sqlite3", folder);
        while (b.count("SELECT count(*) FROM file_hashes") < 100'000) b.check();
        b.check();  // the write-ahead log at its working size
        const double check = best_of(3, [&] { b.check(); });
        // Over enough checks that the log's checkpoints into the database file are counted.
        constexpr int kChecks = 20;
        const auto before = bytes_written();
        for (int i = 0; i < kChecks; ++i) b.check();
        const double written = static_cast<double>(bytes_written() - before) / kChecks;
        const double find = best_of(3, [&] {
            run_tool({"find", folder.string(), "-type", "f", "-printf", "%s %T@\\n"});
        });
        const double db_size = static_cast<double>(fs::file_size(b.file));
        row("later check, 100000 known files", secs(check), "find " + secs(find), check / find,
            "<= 3x");
        row("  bytes written per check", mib(written), "database " + mib(db_size),
            written / db_size, "<= 2x");
    }
    {  // The first check of a backup: 3000 of its 5000 files hashed.
        const auto folder = tree(5'000, 64 * 1024);
        double check = 1e9;
        std::vector<std::string> hashed;
        for (int i = 0; i < 3; ++i) {
            Bench b(dir / "first.sqlite3", folder);
            check = std::min(check, best_of(1, [&] { b.check(); }));
            hashed = b.paths(folder);
        }
        std::vector<std::string> args = {"b3sum", "--num-threads", "1", "--"};
        args.insert(args.end(), hashed.begin(), hashed.end());
        const double b3 = best_of(3, [&] { run_tool(args); });
        row("first check, 5000 x 64 KiB (3000 hashed)", secs(check), "b3sum -t1 " + secs(b3),
            check / b3, "<= 1.5x");
    }
    // The full verification of a backup whose files are all known, against b3sum on one thread
    // over the same files (their list made beforehand, so it does not walk): with the files in
    // the page cache, and with them evicted before each run.
    for (const auto& [files, bytes, label] :
         {std::tuple{100'000, std::size_t{16} << 10, "100000 x 16 KiB"},
          std::tuple{64, std::size_t{32} << 20, "64 x 32 MiB"}}) {
        const auto folder = tree(files, bytes);
        Bench b(dir / "verify.sqlite3", folder);
        b.verify();  // every file fingerprinted; each run from here reads all of them again
        const auto list = dir / "verify-files.txt";
        {
            std::ofstream out(list, std::ios::binary);
            for (const auto& p : b.paths(folder)) out << p << '\0';
        }
        const std::vector<std::string> b3sum = {"xargs",         "-0", "-a", list.string(), "b3sum",
                                                "--num-threads", "1",  "--"};
        const auto nothing = [] {};
        const auto cold = [&] { evict(folder); };
        const double warm_ours = best_after(3, nothing, [&] { b.verify(); });
        const double warm_b3 = best_after(3, nothing, [&] { run_tool(b3sum); });
        const double cold_ours = best_after(3, cold, [&] { b.verify(); });
        const double cold_b3 = best_after(3, cold, [&] { run_tool(b3sum); });
        row((std::string("full verification, ") + label + ", cached").c_str(), secs(warm_ours),
            "b3sum -t1 " + secs(warm_b3), warm_ours / warm_b3, "");
        row((std::string("full verification, ") + label + ", from disk").c_str(), secs(cold_ours),
            "b3sum -t1 " + secs(cold_b3), cold_ours / cold_b3, "");
    }
    {  // One large file.
        std::mt19937_64 rng(7);
        const auto big = dir / "one-gib.bin";
        if (!fs::exists(big) || fs::file_size(big) != (1ull << 30))
            write_random(big, 1ull << 30, rng);
        const double ours = best_of(3, [&] { (void)hash_file(big); });
        const double b3 = best_of(3, [&] {
            run_tool({"b3sum", "--num-threads", "1", big.string()});
        });
        row("hash_file, 1 GiB", secs(ours), "b3sum -t1 " + secs(b3), ours / b3, "");
    }
    return 0;
}
