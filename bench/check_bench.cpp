// What a check costs, side by side with what the same work costs with the tools a user would
// reach for: the walk against find, the hashing and the full verification against b3sum on
// one thread, the memory a check takes above the app's idle footprint, the bytes it writes
// against the size of the database it keeps, and what a full verification leaves in the page
// cache. Every run goes through the commands the page calls ("Проверить сейчас",
// "Проверить полностью") on a database the app's own code wrote. Data is made once under
// $TALMIRA_BENCH_DIR (default: the system's temporary folder) and reused. First, what one
// exclusion pattern costs a key, by depth and number of "**" (alone: `talmira_bench --patterns`),
// and what telling a file's content costs a read (alone: `talmira_bench --content`). The later
// checks alone, with the page cache warm and dropped, their memory, and a later check on a FUSE
// file system whose every listing takes a millisecond: `talmira_bench --walk`.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <blake3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/check_run.h"
#include "core/check_runner.h"
#include "core/commands.h"
#include "core/content_kind.h"
#include "core/exclusion.h"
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
void run_tool(const std::vector<std::string>& args, const char* output = "/dev/null") {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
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
        const auto dir = root / ("d" + std::to_string(i % std::max(100, files / 1000)));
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

// A fresh database, opened as the app opens it, with one backup of `folder` added through the
// page's command; checks and verifications through the page's commands too.
struct Bench {
    fs::path file;
    Db db;
    NullAnnouncer announcer;
    CheckEnv env{db, announcer, file};
    CheckRunner runner{env};
    std::string id;

    static sqlite::Connection fresh(const fs::path& file) {
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
        return std::move(open_database_file(file).value());
    }
    Bench(fs::path f, const fs::path& folder) : file(std::move(f)), db(fresh(file)) {
        auto added = add_backup(db, NewBackup{"bench", folder.string(), Schedule::daily});
        if (!added) fail("add_backup", added.error().message);
        id = (*added)["id"].get<std::string>();
    }
    // The database a run before made and marked done, with its one backup.
    struct Kept {};
    Bench(fs::path f, Kept) : file(std::move(f)), db(std::move(open_database_file(file).value())) {
        auto g = db.lock().value();
        auto s = sqlite::Statement::prepare(g.connection(), "SELECT id FROM backups").value();
        if (!s.step().value_or(false)) fail("reuse", file.string() + " holds no backup");
        id = s.text(0).value();
    }
    // A backup of `folder` whose every file is fingerprinted, its write-ahead log at its
    // working size: made once (a full verification of a million files takes a while) and
    // kept beside the trees, marked done with the folder it is of.
    static std::unique_ptr<Bench> steady(const fs::path& file, const fs::path& folder) {
        const fs::path done = file.string() + ".done";
        std::string of;
        if (std::ifstream in(done); std::getline(in, of) && of == folder.string())
            return std::make_unique<Bench>(file, Kept{});
        fs::remove(done);
        auto b = std::make_unique<Bench>(file, folder);
        b->check();
        b->verify();  // every file fingerprinted
        b->check();   // the write-ahead log at its working size
        std::ofstream(done) << folder.string();
        return b;
    }
    [[noreturn]] static void fail(const char* what, const std::string& why) {
        std::fprintf(stderr, "%s failed: %s\n", what, why.c_str());
        std::exit(1);
    }
    void check() {
        if (auto r = runner.run(RunKind::check, id); !r) fail("check", r.error().message);
    }
    void verify() {
        if (auto r = runner.run(RunKind::verification, id); !r)
            fail("verification", r.error().message);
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

// One line of /proc/self/status, in KiB.
std::uint64_t status_kib(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(key + ":")) return std::stoull(line.substr(key.size() + 1));
    return 0;
}

// The peak resident memory of a check ("check") or a full verification ("verify") of the
// backup `id`, above the footprint of a fresh process that has opened the database: measured
// in a process of its own, since memory a process has used stays with it.
double peak_above_idle(const fs::path& database, const std::string& id, const char* what) {
    const fs::path out = database.string() + ".peak";
    run_tool({"/proc/self/exe", "--peak", database.string(), id, what}, out.c_str());
    std::ifstream in(out);
    double bytes = -1;
    in >> bytes;
    return bytes;
}

// The other side of peak_above_idle.
int measure_peak(const fs::path& database, const std::string& id, std::string_view what) {
    Db db(std::move(open_database_file(database).value()));
    NullAnnouncer announcer;
    CheckEnv env{db, announcer, database};
    CheckRunner runner{env};
    const std::uint64_t idle = status_kib("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    const auto r = runner.run(what == "verify" ? RunKind::verification : RunKind::check, id);
    if (!r) return 1;
    std::printf("%llu\n", static_cast<unsigned long long>(status_kib("VmHWM") - idle) * 1024);
    return 0;
}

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

// Empties the page cache, the dentries and the inodes of the whole system, as after a reboot:
// what a later check then costs is the disk's. Needs root; false when it could not be done.
bool drop_caches() {
    ::sync();
    std::ofstream out("/proc/sys/vm/drop_caches");
    out << "3\n";
    out.flush();
    return static_cast<bool>(out);
}

// The benchmark's FUSE file system (slow_listing_fs.c) serving `source` at `mount_point`,
// each listing a round trip of `delay`; unmounted when it goes. `why_not` says why it could
// not be mounted (no /dev/fuse, no right to mount).
class SlowListingMount {
  public:
    SlowListingMount(const fs::path& source, const fs::path& mount_point,
                     std::chrono::microseconds delay)
        : mount_point_(mount_point) {
        fs::create_directories(mount_point_);
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            why_not_ = "no /dev/fuse here";
            return;
        }
        const fs::path program =
            fs::read_symlink("/proc/self/exe").parent_path() / "slow_listing_fs";
        std::vector<std::string> args = {program.string(),
                                         source.string(),
                                         std::to_string(delay.count()),
                                         mount_point_.string(),
                                         "-o",
                                         "max_threads=16"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&server_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
            server_ = 0;
            why_not_ = "cannot start " + program.string();
            return;
        }
        struct stat parent {};
        ::stat(mount_point_.parent_path().c_str(), &parent);
        for (int i = 0; i < 500; ++i) {  // mounted once it is another device than its parent
            struct stat st {};
            if (::stat(mount_point_.c_str(), &st) == 0 && st.st_dev != parent.st_dev) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        why_not_ = "the FUSE file system could not be mounted here";
    }
    ~SlowListingMount() {
        if (server_ <= 0) return;
        ::kill(server_, SIGTERM);  // it unmounts as it ends
        int status = 0;
        ::waitpid(server_, &status, 0);
    }
    SlowListingMount(const SlowListingMount&) = delete;
    SlowListingMount& operator=(const SlowListingMount&) = delete;
    const std::string& why_not() const { return why_not_; }

  private:
    fs::path mount_point_;
    pid_t server_ = 0;
    std::string why_not_;
};

// The share of the folder's file pages in the page cache now (what fincore tells).
double cached_share(const fs::path& folder) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::size_t in = 0, all = 0;
    std::vector<unsigned char> pages;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file() || e.file_size() == 0) continue;
        const int fd = ::open(e.path().c_str(), O_RDONLY);
        if (fd < 0) continue;
        const auto size = static_cast<std::size_t>(e.file_size());
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        if (map == MAP_FAILED) continue;
        pages.assign((size + page - 1) / page, 0);
        if (::mincore(map, size, pages.data()) == 0)
            for (const unsigned char p : pages) in += p & 1;
        all += pages.size();
        ::munmap(map, size);
    }
    return all ? static_cast<double>(in) / static_cast<double>(all) : 0.0;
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

void row(const std::string& what, const std::string& app, const std::string& reference,
         const std::string& ratio, const char* target) {
    std::printf("%-48s %12s   %-24s %8s  %s\n", what.c_str(), app.c_str(), reference.c_str(),
                ratio.c_str(), target);
    std::fflush(stdout);
}

// One figure as text, by a printf format with one double in it.
std::string figure(const char* format, double value) {
    char b[32];
    std::snprintf(b, sizeof b, format, value);
    return b;
}

std::string secs(double s) {
    return figure("%.3f s", s);
}
std::string mib(double bytes) {
    return figure("%.1f MiB", bytes / 1048576.0);
}
std::string mb(double bytes) {
    return figure("%.1f MB", bytes / 1e6);
}
std::string times(double ratio) {
    return figure("%.2fx", ratio);
}
std::string percent(double share) {
    return figure("%.1f %%", share * 100.0);
}

// b3sum on one thread over the files listed in `list` (NUL-separated): the list is made
// beforehand, so the reference does not walk.
std::vector<std::string> b3sum_over(const fs::path& list, const std::vector<std::string>& paths) {
    std::ofstream out(list, std::ios::binary);
    for (const auto& p : paths) out << p << '\0';
    return {"xargs", "-0", "-a", list.string(), "b3sum", "--num-threads", "1", "--"};
}

// One pattern against one key, by the key's depth and the pattern's number of "**", side by
// side or each followed by a name: a key of `depth` folders of 16 "a" and a file of 16 "a"
// against "**/" (and "*a*/") that many times and then "*a*a*a*a*a*a*a*a*b", which it never
// matches, so every way through the pattern is tried.
void pattern_table() {
    const std::string name(16, 'a');
    for (const char* between : {"", "*a*/"}) {
        for (const int any_folders : {1, 3, 7}) {
            std::string pattern;
            for (int i = 0; i < any_folders; ++i) pattern += std::string("**/") + between;
            pattern += "*a*a*a*a*a*a*a*a*b";
            const auto rules = ExcludeRules::parse({pattern}).value();
            for (const int depth : {10, 20, 40, 80}) {
                std::string key;
                for (int i = 0; i < depth; ++i) key += name + "/";
                key += name;
                constexpr int kKeys = 1000;
                bool left_out = false;
                const double t = best_of(3, [&] {
                    for (int i = 0; i < kKeys; ++i) left_out = left_out || rules.excludes(key);
                });
                if (left_out) std::exit(1);
                row("pattern " + std::to_string(any_folders) + " x **/" + between +
                        "*a*...b, depth " + std::to_string(depth),
                    figure("%.1f us", t / kKeys * 1e6), "", "", "linear in depth");
            }
        }
    }
}

// What the content sniffer adds to the read of a file, over the first 64 KiB that it looks at
// (a file's only cost, whatever its size), by what those bytes are, beside what BLAKE3 costs
// over the same bytes: random bytes (only the counts of byte values), English and Russian text
// (the UTF-8 check, ASCII sixteen bytes at a time, and the counts until their spaces rule out
// randomness), random bytes after a PDF's header (whose magic number ends the text check at
// once).
void content_table() {
    std::mt19937_64 rng(3);
    const auto of_text = [](std::string_view line) {
        std::vector<std::byte> out;
        while (out.size() < kContentHeadBytes)
            for (const char c : line) out.push_back(static_cast<std::byte>(c));
        out.resize(kContentHeadBytes);
        return out;
    };
    std::vector<std::byte> random(kContentHeadBytes);
    for (auto& b : random) b = static_cast<std::byte>(rng());
    std::vector<std::byte> pdf = random;
    std::memcpy(pdf.data(), "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n", 15);
    const std::tuple<const char*, std::vector<std::byte>> contents[] = {
        {"64 KiB of random bytes", random},
        {"64 KiB of English text",
         of_text("The copies of last week are all there, checked at night.\n")},
        {"64 KiB of Russian text", of_text("Копии за неделю на месте, проверены ночью.\n")},
        {"64 KiB: PDF header, random", pdf},
        // the whole of a small file
        {"16 KiB of random bytes", std::vector<std::byte>(random.begin(), random.begin() + 16384)},
    };
    constexpr int kRounds = 2000;
    for (const auto& [label, bytes] : contents) {
        unsigned sink = 0;
        const double sniff = best_of(5, [&] {
            for (int i = 0; i < kRounds; ++i) {
                ContentSniffer sniffer;
                sniffer.feed(bytes);
                const ContentFacts facts = sniffer.facts();
                sink += static_cast<unsigned>(facts.kind) + (facts.random ? 1u : 0u);
            }
        });
        std::uint8_t digest[BLAKE3_OUT_LEN];
        const double hash = best_of(5, [&] {
            for (int i = 0; i < kRounds; ++i) {
                blake3_hasher hasher;
                blake3_hasher_init(&hasher);
                blake3_hasher_update(&hasher, bytes.data(), bytes.size());
                blake3_hasher_finalize(&hasher, digest, sizeof digest);
                sink += digest[0];
            }
        });
        if (sink == 0xFFFFFFFF) std::exit(1);  // keeps both loops from being optimized away
        row(std::string("content sniffer, ") + label, figure("%.1f us", sniff / kRounds * 1e6),
            "BLAKE3 " + figure("%.1f us", hash / kRounds * 1e6), times(sniff / hash), "");
    }
}

}  // namespace

// What a later check of a backup whose files are all known costs beside find walking the
// same folder with the sizes and dates a check looks at: with the folder's listings and the
// database in the page cache, and after the whole cache was dropped before each run. The
// two are timed in turns, so that a machine that gets busier meanwhile weighs on both.
void later_check_rows(Bench& b, const fs::path& folder, const std::string& label,
                      const char* target, bool from_disk) {
    const std::vector<std::string> find = {"find", folder.string(), "-type",
                                           "f",    "-printf",       "%s %T@\\n"};
    if (from_disk && !drop_caches()) {
        row(label + ", from disk", "-", "", "", "not measured: the page cache cannot be dropped");
        return;
    }
    const auto before = [&] { (void)(from_disk && drop_caches()); };
    double ours = 1e9, walk = 1e9;
    for (int i = 0; i < 3; ++i) {
        ours = std::min(ours, best_after(1, before, [&] { b.check(); }));
        walk = std::min(walk, best_after(1, before, [&] { run_tool(find); }));
    }
    row(from_disk ? label + ", from disk" : label, secs(ours), "find " + secs(walk),
        times(ours / walk), target);
}

// A later check of a backup on a FUSE file system whose every listing takes 1 ms (a network
// share's round trip), served by the benchmark's own slow_listing_fs, beside find on the same
// mount. The kernel keeps what the file system told it for a second: each run waits that out
// first, so none finds the one before it cached.
void slow_listing_rows(const fs::path& dir) {
    const auto source = tree(100'000, std::size_t{16} << 10);
    const fs::path mount_point = dir / "slow-listing-mount";
    ::umount2(mount_point.c_str(), MNT_DETACH);  // left by a benchmark that was killed
    SlowListingMount mount(source, mount_point, std::chrono::milliseconds(1));
    const std::string label = "later check, 100000 files, FUSE, 1 ms a listing";
    if (!mount.why_not().empty()) {
        row(label, "-", "", "", mount.why_not().c_str());
        return;
    }
    // Made on the mount (fingerprints of the same files under the same keys), so its reads
    // go through the file system as the check's do.
    auto b = Bench::steady(dir / "slow-listing.sqlite3", mount_point);
    const std::vector<std::string> find = {"find",    mount_point.string(), "-type", "f",
                                           "-printf", "%s %T@\\n"};
    const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); };
    double ours = 1e9, walk = 1e9;
    for (int i = 0; i < 3; ++i) {
        ours = std::min(ours, best_after(1, settle, [&] { b->check(); }));
        walk = std::min(walk, best_after(1, settle, [&] { run_tool(find); }));
    }
    row(label, secs(ours), "find " + secs(walk), times(ours / walk), "<= 0.6x");
}

int main(int argc, char** argv) {
    if (argc == 5 && std::string_view(argv[1]) == "--peak")
        return measure_peak(argv[2], argv[3], argv[4]);
    std::printf("%-48s %12s   %-24s %8s  %s\n", "", "Тальмира", "reference", "ratio", "target");
    const std::string_view alone = argc == 2 ? argv[1] : "";
    const bool walk_only = alone == "--walk";
    if (alone != "--content" && !walk_only) pattern_table();
    if (alone == "--patterns") return 0;
    if (!walk_only) content_table();
    if (alone == "--content") return 0;
    const fs::path dir = data_dir();

    {  // A backup of a million files: its first check, then its later checks.
        constexpr int kFiles = 1'000'000;
        const auto folder = tree(kFiles, 0);
        if (!walk_only) {
            const std::vector<std::string> find = {"find", folder.string(), "-type",
                                                   "f",    "-printf",       "%s %T@\\n"};
            const double walk = best_of(3, [&] { run_tool(find); });
            double first = 1e9;
            std::vector<std::string> hashed;
            for (int i = 0; i < 3; ++i) {
                Bench b(dir / "first.sqlite3", folder);
                first = std::min(first, best_of(1, [&] { b.check(); }));
                hashed = b.paths(folder);
            }
            const auto b3 = b3sum_over(dir / "first-files.txt", hashed);
            const double b3_first = best_of(3, [&] { run_tool(b3); });
            row("first check, 1000000 files (3000 read)", secs(first),
                "find+b3sum " + secs(walk + b3_first), times(first / (walk + b3_first)), "<= 2x");
        }

        auto b = Bench::steady(dir / "steady.sqlite3", folder);
        later_check_rows(*b, folder, "later check, 1000000 known files", "<= 1.0x", false);
        later_check_rows(*b, folder, "later check, 1000000 known files", "<= 1.0x", true);
        const double check_peak = peak_above_idle(b->file, b->id, "check");
        row("  peak memory above idle", mb(check_peak),
            std::to_string(static_cast<long long>(check_peak / kFiles)) + " B per file", "",
            "<= 200 MB");
        if (!walk_only) {
            const double verify_peak = peak_above_idle(b->file, b->id, "verify");
            row("  peak memory of a full verification", mb(verify_peak),
                std::to_string(static_cast<long long>(verify_peak / kFiles)) + " B per file", "",
                "<= 300 MB");
            constexpr int kChecks = 5;
            const auto before = bytes_written();
            for (int i = 0; i < kChecks; ++i) b->check();
            const double written = static_cast<double>(bytes_written() - before) / kChecks;
            const double db_size = static_cast<double>(fs::file_size(b->file));
            row("  bytes written per check", mib(written), "database " + mib(db_size),
                times(written / db_size), "<= 2x");
        }
    }
    slow_listing_rows(dir);
    if (walk_only) return 0;

    // The full verification of a backup whose files are all known, against b3sum on one thread
    // over the same files: with the files in the page cache, and with them evicted before each
    // run; then what the verification left in the page cache.
    for (const auto& [files, bytes, label, target] :
         {std::tuple{100'000, std::size_t{16} << 10, "100000 x 16 KiB", "<= 1.0x"},
          std::tuple{64, std::size_t{32} << 20, "64 x 32 MiB", "<= 1.1x"}}) {
        const auto folder = tree(files, bytes);
        Bench b(dir / "verify.sqlite3", folder);
        b.verify();  // every file fingerprinted; each run from here reads all of them again
        const auto b3 = b3sum_over(dir / "verify-files.txt", b.paths(folder));
        // A verification drops what it read unless it was cached before: the files are read
        // into the cache before each cached run.
        const auto warm = [&] { run_tool(b3); };
        const auto cold = [&] { evict(folder); };
        const double warm_ours = best_after(3, warm, [&] { b.verify(); });
        const double warm_b3 = best_after(3, warm, [&] { run_tool(b3); });
        const double cold_b3 = best_after(3, cold, [&] { run_tool(b3); });
        const double cold_ours = best_after(3, cold, [&] { b.verify(); });
        const double left = cached_share(folder);
        row(std::string("full verification, ") + label + ", cached", secs(warm_ours),
            "b3sum -t1 " + secs(warm_b3), times(warm_ours / warm_b3), "");
        row(std::string("full verification, ") + label + ", from disk", secs(cold_ours),
            "b3sum -t1 " + secs(cold_b3), times(cold_ours / cold_b3), target);
        row("  left in the page cache", percent(left), "", "", "<= 5 %");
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
        row("hash_file, 1 GiB", secs(ours), "b3sum -t1 " + secs(b3), times(ours / b3), "");
    }
    return 0;
}
