#include "core/check_read.h"

#include <algorithm>
#include <optional>

namespace talmira {

std::expected<FileContent, FileError> read_inventory_file(const std::filesystem::path& folder,
                                                          const FileEntry& entry,
                                                          const ReadProgress& on_read) {
    return read_file_content(folder, entry.native_relative(), entry.id(), on_read);
}

void ReadResults::saves_committed() {
    writes.renames.clear();
    writes.saves.clear();
    saved_hashes.clear();
    saved_mtimes.clear();
}

namespace {

class Reader {
  public:
    Reader(const ReadContext& context, CheckProgress counted) : c_(context), counted_(counted) {
        r_.writes.seen_at = c_.started_at;
    }

    ReadResults run(const ReadPlan& plan) {
        r_.writes.renames = plan.renames;
        for (const auto* list : {&plan.suspects, &plan.altered, &plan.rereads, &plan.returning})
            for (const KnownFile* k : *list)
                if (!read_known(*k, list == &plan.rereads)) return std::move(r_);
        for (const FileEntry* e : plan.fresh)
            if (!read_fresh(*e, plan)) return std::move(r_);
        c_.report(counted_, true);
        if (c_.stopping()) r_.end = ReadResults::End::stopped;
        return std::move(r_);
    }

  private:
    // Reads one planned file and counts it as done, whatever the outcome, so the figures end
    // at the planned totals. None when the run must end here (stopped, or the folder is
    // gone: `r_.end` says which); otherwise the content, or the failure to pass on.
    std::optional<std::expected<FileContent, FileError>> read(const FileEntry& e) {
        if (c_.stopping()) {
            r_.end = ReadResults::End::stopped;
            return std::nullopt;
        }
        const std::uint64_t before = counted_.bytes_done;
        c_.report(counted_, false);
        auto content = c_.read_content(c_.folder, e, [&](std::uint64_t bytes) {
            CheckProgress now = counted_;
            now.bytes_done = before + std::min(bytes, e.size);
            c_.report(now, false);
            return !c_.stopping();
        });
        ++counted_.files_done;
        counted_.bytes_done = before + e.size;
        c_.report(counted_, false);
        // A read that came to its end before the stop is kept (a verification commits it);
        // the next one does not begin.
        if (!content && c_.stopping()) {
            r_.end = ReadResults::End::stopped;
            return std::nullopt;
        }
        if (!content && content.error().kind != platform::ReadFailure::refused && !c_.same_root()) {
            r_.end = ReadResults::End::folder_lost;
            return std::nullopt;
        }
        // Written while it was read: the read belongs to no settled content, and the file
        // is taken up again at a later run.
        if (content && (content->size != e.size || content->mtime != e.mtime_text()))
            return std::unexpected(
                FileError{"written while it was read", platform::ReadFailure::stopped});
        return content;
    }

    void save(const FileEntry& e, FileContent content, bool confirms = false) {
        r_.saved_hashes.push_back(std::move(content.hash));
        r_.saved_mtimes.push_back(std::move(content.mtime));
        r_.writes.saves.push_back({e.rel_path, e.size, r_.saved_mtimes.back(),
                                   r_.saved_hashes.back(), confirms, content.facts});
    }

    // New content with a new date: an update to save, unless the verdict finds it part of a
    // wave of changes, when the row keeps the fingerprint it had as well.
    void replace(const FileEntry& e, FileContent content, bool keep_previous) {
        r_.replacement_hashes.push_back(std::move(content.hash));
        r_.replacement_mtimes.push_back(std::move(content.mtime));
        r_.writes.replacements.push_back({e.rel_path, e.size, r_.replacement_mtimes.back(),
                                          r_.replacement_hashes.back(), false, content.facts,
                                          keep_previous});
    }

    // Whether the file's content went from a known kind to what looks encrypted; counted once,
    // when the file is first found so.
    bool looks_encrypted(const KnownFile& k, ContentFacts now) {
        if (k.stored->changed_hash() || !k.stored->facts() ||
            !looks_encrypted_change(*k.stored->facts(), now))
            return false;
        ++r_.encrypted;
        r_.encrypted_files.push_back(k.entry->rel_path);
        return true;
    }

    // A known or returning file: false when the run ends here.
    bool read_known(const KnownFile& k, bool reread) {
        auto content = read(*k.entry);
        if (!content) return false;
        if (*content) {
            ++r_.read_ok;
            if (reread) ++r_.rereads_read;
            compare(k, std::move(**content));
        } else {
            known_failed(k, content->error());
        }
        if (c_.after_file) c_.after_file(r_);
        return true;
    }

    // A known or returning file read now, against its stored fingerprint.
    void compare(const KnownFile& k, FileContent content) {
        const FileEntry& e = *k.entry;
        const auto digest = digest_from_hex(content.hash);
        if (!digest || !is_unexpected_change(*k.stored, e.mtime, *digest, c_.append_only)) {
            if (digest && k.stored->hash() != *digest) {
                const bool encrypted = looks_encrypted(k, content.facts);
                replace(e, std::move(content), encrypted);
                return;
            }
            const bool confirms = digest && !k.stored->marks && !k.renamed();
            save(e, std::move(content), confirms);
            return;
        }
        looks_encrypted(k, content.facts);
        r_.changed_files.emplace_back(e.rel_path);
        r_.changed_hashes.push_back(std::move(content.hash));
        r_.writes.changed.push_back({e.rel_path, r_.changed_hashes.back()});
    }

    // A failed read of a file the store knows (its content was read before).
    void known_failed(const KnownFile& k, const FileError& error) {
        switch (error.kind) {
            case platform::ReadFailure::gone:
                // A file that came back and went again was counted when it first went.
                if (!k.stored->vanished_at()) r_.gone.push_back(k.stored->key);
                break;
            case platform::ReadFailure::device:
                ++r_.device_errors;
                ++r_.unread;
                r_.unreadable_files.emplace_back(k.entry->rel_path);
                break;
            case platform::ReadFailure::refused:
                ++r_.refused_known;
                ++r_.unread;
                r_.unreadable_files.emplace_back(k.entry->rel_path);
                break;
            case platform::ReadFailure::stopped:
                break;  // being written: present, left as it is
        }
    }

    bool read_fresh(const FileEntry& e, const ReadPlan& plan) {
        auto content = read(e);
        if (!content) return false;
        if (*content) {
            ++r_.read_ok;
            if (e.size > 0 && plan.away_sizes.contains(e.size))
                if (auto digest = digest_from_hex((*content)->hash))
                    r_.fresh_read.emplace_back(&e, *digest);
            save(e, std::move(**content));
        } else {
            // A file that was never read is not yet part of what is verified: it is listed,
            // and the verdict does not change, unless the device failed, nothing at all could
            // be read, or such files are a large share of the backup.
            const auto kind = content->error().kind;
            if (kind == platform::ReadFailure::device) ++r_.device_errors;
            if (kind == platform::ReadFailure::device || kind == platform::ReadFailure::refused) {
                ++r_.unread;
                ++r_.never_read;
                r_.unreadable_files.emplace_back(e.rel_path);
            }
        }
        if (c_.after_file) c_.after_file(r_);
        return true;
    }

    const ReadContext& c_;
    CheckProgress counted_;
    ReadResults r_;
};

}  // namespace

ReadResults read_planned(const ReadPlan& plan, const ReadContext& context, CheckProgress counted) {
    return Reader(context, counted).run(plan);
}

}  // namespace talmira
