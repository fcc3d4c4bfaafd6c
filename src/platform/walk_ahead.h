#pragma once
// The walk with listers (walk.h), shared by the platforms: a few threads list folders ahead of
// the walk, while the calling thread goes through what they listed depth first, exactly as
// the walk on one thread does, and makes every call of the caller's hooks itself. Listing a
// folder, the part that waits on the storage (a round trip per listing on a network share,
// a status call per entry), so overlaps with the caller's own work and with other listings;
// the order of the files, their folders' visit numbers and what is skipped stay the same.
//
// - The listers take the folders in the order the walk will come to them (a folder's place is
//   the row of entry numbers that leads to it from the root), from a queue of at most
//   kQueuedFolders, and stop listing while kListedAhead entries wait for the walk: memory
//   stays bounded whatever the tree.
// - A folder joins the queue only once `enter_dir` let it in, so a folder left out is never
//   opened; the walk asks it on its own thread, once its parent's listing shows it and the
//   queue has room, or when the walk comes to it.
// - The walk lists a folder it comes to itself when no lister has begun it yet.
// - A lister publishes a folder's entries as it describes them, so the walk goes through a
//   large folder while it is being listed, and a slow storage that answers shows progress.
// - `stop` is asked by the walk before each entry, as on one thread; once it says so, or the
//   walk ends, the listers stop at their next entry, and the walk waits for them: a lister
//   held by a storage that stopped answering holds the walk until the system lets it go.
//
// The platform's lister (`Lister`) reaches and lists one folder; see walk_posix.cpp and
// walk_windows.cpp:
//   using Place;     how a folder is reached (moved into the folder's record)
//   using Opened;    a folder opened, its listing read to the end
//   using Error;     the platform's error code
//   Place root_place(const std::filesystem::path& root);
//   Place child_place(const Place& parent, const AheadEntry& entry);
//   std::expected<std::optional<Opened>, Error> open(const Place&);  // none: passed over
//   std::size_t count(const Opened&);                 // entries in the listing
//   bool describe(Opened&, std::size_t i, AheadEntry& out);  // false: not taken
//   bool is_unlisted(Error);  // there but unreadable, not vanished or no longer a folder
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/walk.h"

namespace talmira::platform {

// One entry of a listed folder: a file with its details, or a folder to enter.
struct AheadEntry {
    std::filesystem::path::string_type name;
    bool directory = false;
    std::uint64_t size = 0;
    FileTime mtime;
    FileId id;  // a file's identity; a folder's, where the platform checks it on opening
    // The walk's: which of the folder's subfolders in its record this one is, or none (left
    // out, or not yet asked).
    std::uint32_t subfolder = kNotLetIn;
    static constexpr std::uint32_t kNotLetIn = 0xFFFF'FFFF;
};

inline constexpr std::size_t kQueuedFolders = 64;
inline constexpr std::size_t kListedAhead = std::size_t{1} << 16;

template <class Lister>
class WalkAhead {
  public:
    using Place = typename Lister::Place;

    WalkAhead(Lister& lister, std::size_t listers) : lister_(lister), listers_(listers) {}
    WalkAhead(const WalkAhead&) = delete;
    WalkAhead& operator=(const WalkAhead&) = delete;

    void run(const std::filesystem::path& root, const std::function<void(WalkedFile&&)>& on_file,
             const UnlistedDirSink& on_unlisted_dir, const WalkStop& stop,
             const EnterDir& enter_dir) {
        enter_dir_ = &enter_dir;
        auto first =
            std::make_shared<Folder>(root, std::vector<std::uint32_t>{}, lister_.root_place(root));
        // Ends the listers however the walk ends: they work on this object.
        struct Joiner {
            WalkAhead& walk;
            std::vector<std::thread> threads;
            ~Joiner() {
                {
                    const std::lock_guard lock(walk.mutex_);
                    walk.ending_ = true;
                }
                walk.cancel_.store(true, std::memory_order_relaxed);
                walk.work_.notify_all();
                for (auto& t : threads) t.join();
            }
        } joiner{*this, {}};
        for (std::size_t i = 0; i < listers_; ++i) joiner.threads.emplace_back([this] { serve(); });

        if (!reach(*first)) return;
        let_more_in();
        struct Frame {
            std::shared_ptr<Folder> folder;
            std::size_t next = 0;
        };
        std::vector<Frame> stack;
        stack.push_back({std::move(first)});
        std::uint64_t visit = 0;
        std::size_t walked = 0;  // entries walked that `listed_ahead_` still counts
        while (!stack.empty() && !(stop && stop())) {
            if (asks_waiting_.load(std::memory_order_relaxed) &&
                queued_.load(std::memory_order_relaxed) < kQueuedFolders)
                let_more_in();
            Frame& top = stack.back();
            Folder& folder = *top.folder;
            if (top.next == folder.published.load(std::memory_order_acquire)) {
                walked_through(std::exchange(walked, 0));
                if (!walked_all(folder, top.next)) {
                    wait_for_more(folder, top.next);
                    continue;
                }
                std::shared_ptr<Folder> done = std::move(top.folder);
                stack.pop_back();
                ++visit;
                forget(*done);
                // What the walk keeps of a folder it is through with is its place in its
                // parent's record, no more.
                if (!stack.empty() && done->index_in_parent != AheadEntry::kNotLetIn)
                    stack.back().folder->subfolders[done->index_in_parent].reset();
                continue;
            }
            AheadEntry& entry = folder.entries[top.next++];
            if (++walked == kPublishEvery) walked_through(std::exchange(walked, 0));
            if (!entry.directory) {
                on_file(WalkedFile{
                    .directory = folder.full_path,
                    .name = entry.name,
                    .directory_visit = visit,
                    .size = entry.size,
                    .mtime = entry.mtime,
                    .id = entry.id,
                });
                continue;
            }
            if (folder.let_in_upto < top.next) let_in(folder, top.next);
            if (entry.subfolder == AheadEntry::kNotLetIn) continue;
            std::shared_ptr<Folder> child = folder.subfolders[entry.subfolder];
            if (!reach(*child)) {
                if (on_unlisted_dir && child->unlisted) on_unlisted_dir(child->full_path);
                continue;
            }
            stack.push_back({std::move(child)});  // `top`, `folder`, `entry`: not used past here
            ++visit;
        }
    }

  private:
    enum class State { queued, listing, open, failed, passed_over };

    struct Folder {
        Folder(std::filesystem::path path, std::vector<std::uint32_t> place_in_walk, Place p)
            : full_path(std::move(path)), order(std::move(place_in_walk)), place(std::move(p)) {}
        const std::filesystem::path full_path;
        const std::vector<std::uint32_t> order;  // entry numbers from the root down to it
        Place place;
        std::uint32_t index_in_parent = AheadEntry::kNotLetIn;
        // Guarded by the walk's mutex.
        State state = State::queued;
        bool complete = false;      // every entry published
        bool unlisted = false;      // failed: there, but could not be read
        bool asks_pending = false;  // in `to_let_in_`
        // Written by its lister before `published` says so; read by the walk below it.
        std::unique_ptr<AheadEntry[]> entries;
        std::atomic<std::size_t> published{0};
        // The walk's own.
        std::size_t let_in_upto = 0;  // entries asked about
        std::vector<std::shared_ptr<Folder>> subfolders;
    };

    static bool earlier(const std::shared_ptr<Folder>& a, const std::shared_ptr<Folder>& b) {
        return std::ranges::lexicographical_compare(a->order, b->order);
    }

    // The listers' loop: the first queued folder in walk order, while the walk is not too far
    // behind.
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] {
                return ending_ || (!queue_.empty() &&
                                   listed_ahead_.load(std::memory_order_relaxed) < kListedAhead);
            });
            if (ending_) return;
            std::shared_ptr<Folder> folder = take_first();
            folder->state = State::listing;
            lock.unlock();
            list(*folder);
            lock.lock();
            tell_walk();  // room in the queue: more folders may be let in
        }
    }

    // Opens and describes one folder, publishing its entries as it goes.
    void list(Folder& folder) {
        std::optional<typename Lister::Opened> opened;
        {
            auto outcome = lister_.open(folder.place);
            const std::lock_guard lock(mutex_);
            if (!outcome) {
                folder.state = State::failed;
                folder.unlisted = lister_.is_unlisted(outcome.error());
            } else if (!*outcome) {
                folder.state = State::passed_over;
            } else {
                opened.emplace(std::move(**outcome));
                folder.entries = std::make_unique<AheadEntry[]>(lister_.count(*opened));
                folder.state = State::open;
            }
            if (!opened) folder.complete = true;
            tell_walk();
        }
        if (!opened) return;
        const std::size_t count = lister_.count(*opened);
        std::size_t taken = 0, told = 0;
        bool folders = false;
        for (std::size_t i = 0; i < count && !cancel_.load(std::memory_order_relaxed); ++i) {
            AheadEntry& out = folder.entries[taken];
            if (!lister_.describe(*opened, i, out)) continue;
            folders = folders || out.directory;
            ++taken;
            // One at a time while the walk waits for this very folder: each entry it gets is
            // progress at the storage, as on one thread.
            if (taken - told == kPublishEvery ||
                awaited_.load(std::memory_order_relaxed) == &folder) {
                publish(folder, taken - told, folders, false);
                told = taken;
                folders = false;
            }
        }
        publish(folder, taken - told, folders, true);
    }

    // The walk went through `entries` more: listers that waited for it to come nearer may go
    // on.
    void walked_through(std::size_t entries) {
        if (entries == 0) return;
        const std::size_t before = listed_ahead_.fetch_sub(entries, std::memory_order_relaxed);
        if (before >= kListedAhead && before - entries < kListedAhead) {
            { const std::lock_guard lock(mutex_); }  // a lister between its look and its wait
            work_.notify_all();
        }
    }

    // Wakes the walk, when it waits, to look again. Under the mutex.
    void tell_walk() {
        if (walk_waits_) changed_.notify_one();
    }

    // The first queued folder in walk order, out of the queue. Under the mutex.
    std::shared_ptr<Folder> take_first() {
        std::ranges::pop_heap(queue_, later);
        std::shared_ptr<Folder> folder = std::move(queue_.back());
        queue_.pop_back();
        queued_.store(queue_.size(), std::memory_order_relaxed);
        return folder;
    }
    static bool later(const std::shared_ptr<Folder>& a, const std::shared_ptr<Folder>& b) {
        return earlier(b, a);
    }

    // The walk is through with the folder: it has no more entries to be asked about. Under
    // no lock.
    void forget(Folder& folder) {
        const std::lock_guard lock(mutex_);
        if (!folder.asks_pending) return;
        std::erase(to_let_in_, &folder);
        folder.asks_pending = false;
        asks_waiting_.store(!to_let_in_.empty(), std::memory_order_relaxed);
    }

    void publish(Folder& folder, std::size_t more, bool folders, bool complete) {
        {
            const std::lock_guard lock(mutex_);
            listed_ahead_.fetch_add(more, std::memory_order_relaxed);
            folder.published.store(folder.published.load(std::memory_order_relaxed) + more,
                                   std::memory_order_release);
            if (complete) folder.complete = true;
            if (folders) ask_later(folder);
            tell_walk();
        }
    }

    // The folder's listing shows folders the walk has not asked about. Under the mutex.
    void ask_later(Folder& folder) {
        if (folder.asks_pending) return;
        folder.asks_pending = true;
        to_let_in_.push_back(&folder);
        asks_waiting_.store(true, std::memory_order_relaxed);
    }

    // Whether the walk, having gone through `walked` entries, is through with the folder.
    bool walked_all(Folder& folder, std::size_t walked) {
        const std::lock_guard lock(mutex_);
        return folder.complete && folder.published.load(std::memory_order_relaxed) == walked;
    }

    // Waits until the folder has more than `have` entries or is complete, letting folders in
    // meanwhile.
    void wait_for_more(Folder& folder, std::size_t have) {
        std::unique_lock lock(mutex_);
        awaited_.store(&folder, std::memory_order_relaxed);
        const struct Awaited {
            std::atomic<Folder*>& awaited;
            ~Awaited() { awaited.store(nullptr, std::memory_order_relaxed); }
        } awaited{awaited_};
        while (!folder.complete && folder.published.load(std::memory_order_relaxed) <= have)
            let_in_or_wait(lock);
    }

    // While the walk waits: folders are let in when the queue has room, else it waits for a
    // change. The lock is held again on return.
    void let_in_or_wait(std::unique_lock<std::mutex>& lock) {
        if (!to_let_in_.empty() && queue_.size() < kQueuedFolders) {
            lock.unlock();
            let_more_in();
            lock.lock();
            return;
        }
        wait(lock);
    }

    void wait(std::unique_lock<std::mutex>& lock) {
        walk_waits_ = true;
        changed_.wait(lock);
        walk_waits_ = false;
    }

    // Waits until the folder is opened or has failed, listing it on this thread when no lister
    // has begun it; false when it is not to be walked (it failed, or lies on a pseudo file
    // system).
    bool reach(Folder& folder) {
        std::unique_lock lock(mutex_);
        if (folder.state == State::queued) {
            folder.state = State::listing;
            std::erase_if(queue_, [&](const auto& queued) { return queued.get() == &folder; });
            std::ranges::make_heap(queue_, later);
            queued_.store(queue_.size(), std::memory_order_relaxed);
            lock.unlock();
            list(folder);
            lock.lock();
        }
        for (;;) {
            if (folder.state == State::open) return true;
            if (folder.state == State::failed || folder.state == State::passed_over) return false;
            let_in_or_wait(lock);
        }
    }

    // Asks `enter_dir` about the folder's published entries up to `upto` (the walk is there),
    // or, without it, as many as the queue has room for.
    void let_in(Folder& folder, std::optional<std::size_t> upto = std::nullopt) {
        const std::size_t published = folder.published.load(std::memory_order_acquire);
        const std::size_t end = upto ? std::min(*upto, published) : published;
        std::vector<std::shared_ptr<Folder>> joining;
        while (folder.let_in_upto < end) {
            AheadEntry& entry = folder.entries[folder.let_in_upto];
            if (entry.directory && !upto &&
                queued_.load(std::memory_order_relaxed) + joining.size() >= kQueuedFolders)
                break;
            const auto i = folder.let_in_upto++;
            if (!entry.directory) continue;
            auto path = folder.full_path / entry.name;
            if (*enter_dir_ && !(*enter_dir_)(path)) continue;
            auto order = folder.order;
            order.push_back(static_cast<std::uint32_t>(i));
            auto child = std::make_shared<Folder>(std::move(path), std::move(order),
                                                  lister_.child_place(folder.place, entry));
            entry.subfolder = static_cast<std::uint32_t>(folder.subfolders.size());
            child->index_in_parent = entry.subfolder;
            folder.subfolders.push_back(child);
            joining.push_back(std::move(child));
        }
        const std::lock_guard lock(mutex_);
        if (folder.let_in_upto < folder.published.load(std::memory_order_relaxed))
            ask_later(folder);
        for (auto& child : joining) {
            queue_.push_back(std::move(child));
            std::ranges::push_heap(queue_, later);
        }
        queued_.store(queue_.size(), std::memory_order_relaxed);
        for (std::size_t i = 0; i < std::min(joining.size(), listers_); ++i) work_.notify_one();
    }

    // Lets in the folders that listings have shown, while the queue has room.
    void let_more_in() {
        for (;;) {
            Folder* folder = nullptr;
            {
                const std::lock_guard lock(mutex_);
                if (to_let_in_.empty() || queue_.size() >= kQueuedFolders) return;
                folder = to_let_in_.front();
                to_let_in_.erase(to_let_in_.begin());
                folder->asks_pending = false;
                asks_waiting_.store(!to_let_in_.empty(), std::memory_order_relaxed);
            }
            let_in(*folder);
        }
    }

    static constexpr std::size_t kPublishEvery = 128;

    Lister& lister_;
    const std::size_t listers_;
    const EnterDir* enter_dir_ = nullptr;
    std::mutex mutex_;
    std::condition_variable work_;                // the listers wait here
    std::condition_variable changed_;             // the walk waits here
    std::vector<std::shared_ptr<Folder>> queue_;  // a heap, the earliest in walk order on top
    std::vector<Folder*> to_let_in_;  // folders whose listing shows folders not yet asked about
    // What the walk looks at before each entry without the mutex: whether `to_let_in_` holds
    // any, and how many folders are queued.
    std::atomic<bool> asks_waiting_{false};
    std::atomic<std::size_t> queued_{0};
    bool ending_ = false;
    bool walk_waits_ = false;
    std::atomic<Folder*> awaited_{nullptr};  // the folder whose next entry the walk waits for
    std::atomic<bool> cancel_{false};
    std::atomic<std::size_t> listed_ahead_{0};  // entries published and not yet walked
};

}  // namespace talmira::platform
