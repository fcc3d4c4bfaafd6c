#pragma once
// The part of a check that needs neither the disk nor the database: the inventory set
// against the stored fingerprints (known, new, vanished), and the sample of known files
// whose content is read again.
#include <cstdint>
#include <string>
#include <vector>

#include "core/fingerprint_store.h"
#include "core/inventory.h"

namespace talmira {

struct KnownFile {
    const FileEntry* entry;
    const StoredFingerprint* stored;
    // The key of the stored row: the entry's own, or the older key it was stored under.
    const std::string* stored_key;
    bool renamed() const { return *stored_key != entry->rel_path; }
};

struct SortedFiles {
    std::vector<KnownFile> known;         // tracked rows found again; inventory order
    std::vector<KnownFile> returning;     // kept rows of vanished files found again
    std::vector<const FileEntry*> fresh;  // inventory order
    std::vector<std::string> vanished;    // keys of tracked rows whose file was not found
    std::vector<std::string> kept;        // keys of kept rows of vanished files still away
    std::vector<std::string> unlisted;    // keys of rows inside folders that could not be listed
    std::vector<std::string> superseded;  // older keys that two present files share
    std::int64_t tracked = 0;             // rows not marked vanished
};

// Each inventory entry is known when a row has its key, or when it is the one file that the
// lossy key of an earlier version stands for; otherwise it is new. An entry whose row is
// marked vanished is returning. A tracked row that no entry claims is vanished, unless it
// lies in a folder that could not be listed (kept, unread) or it is an older key that several
// present files share (dropped without counting: the files are there and are taken up as
// new); an unclaimed row already marked vanished stays kept.
SortedFiles sort_files(const Inventory& inventory, const Fingerprints& rows);

// Which known files are read again: the `size` whose content was read longest ago (never
// first), ties broken by key; never one reported changed (those are read at every check). A file
// read in one run goes to the back of the line, so every known file is read at least once every
// ceil(known / size) runs. One flag per known file.
std::vector<bool> choose_sample(const std::vector<KnownFile>& known, std::int64_t size);

}  // namespace talmira
