#pragma once
// Why a check ended as it did, and why a run or a command could not do its work: one word
// per reason. Behaviour decides by reasons (the scheduler, exit codes, alerts); the Russian
// texts are made from reasons and counts, and nothing reads a text back to learn why.
// Reasons are stored with each check and on the backup as their words: a word, once
// written, never changes its meaning.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talmira {

enum class Reason : std::uint8_t {
    // What a check that read the folder found, in the order its message says them.
    mass_change,          // far more files changed with their date than the backup's checks see
    looks_encrypted,      // files read changed into what looks like encrypted content
    stale,                // the newest file is older than the schedule allows
    content_changed,      // files changed behind an unchanged date
    append_only_changed,  // files changed in a backup whose files are only ever added
    device_errors,        // the device failed to deliver files
    refused,              // files read before are refused now
    files_vanished,       // more than the limit of the known files are gone
    never_read,           // many files could never be read
    none_read,            // not one of the files due to be read could be
    sample_unread,        // not one file of the sample could be read
    // The folder was not there to be checked, or held nothing to check.
    unreachable,
    not_a_folder,
    folder_vanished,     // it went away while the check ran
    disk_not_connected,  // another disk is mounted where the backup's was
    empty,
    all_excluded,  // every file is left out by the backup's patterns
    // The storage stopped answering.
    not_answering,
    still_not_answering,  // an earlier run still waits on it
    // The run could not use its database.
    store_failed,
    // Why a run or a command did not do its work (never a check's verdict).
    stopped,         // the user stopped it
    busy_here,       // another run of the backup in this program is in the way
    busy_elsewhere,  // another program runs the backup
    backup_not_found,
    check_not_found,
    internal_fault,  // this program cannot go on: its database closed by an earlier failure
    // Why a command refused what the user typed, and a call no page of this version makes.
    path_refused,   // not a folder's full path
    path_taken,     // the folder of another backup: two backups of one folder would only repeat
    input_refused,  // an exclusion pattern, a metrics folder, a notification address
    ping_refused,   // a monitor's address: told apart from the patterns beside it in one dialog
    bad_call,
};

// The stable word of a reason, and the reason of a word (none for a word this version does
// not know).
std::string_view reason_word(Reason reason);
std::optional<Reason> reason_from_word(std::string_view word);

// A set of reasons, listed in the order of the enumeration.
class Reasons {
  public:
    constexpr Reasons() = default;
    constexpr Reasons(std::initializer_list<Reason> reasons) {
        for (const Reason r : reasons) add(r);
    }

    constexpr void add(Reason r) { bits_ |= bit(r); }
    constexpr void remove(Reason r) { bits_ &= ~bit(r); }
    constexpr bool has(Reason r) const { return (bits_ & bit(r)) != 0; }
    constexpr bool any_of(Reasons others) const { return (bits_ & others.bits_) != 0; }
    constexpr bool empty() const { return bits_ == 0; }
    std::vector<Reason> list() const;

    friend constexpr bool operator==(Reasons, Reasons) = default;

  private:
    static constexpr std::uint32_t bit(Reason r) {
        return std::uint32_t{1} << static_cast<unsigned>(r);
    }
    std::uint32_t bits_ = 0;
};
static_assert(static_cast<unsigned>(Reason::bad_call) < 32, "a set of reasons holds 32");

// As stored: the words separated by single spaces ("" for none). Reading skips words it does
// not know.
std::string reasons_text(Reasons reasons);
Reasons reasons_from_text(std::string_view text);

// The reasons that say the backup's folder itself was not there: such a backup is looked at
// again at every scheduler pass, and checked as soon as it is back.
inline constexpr Reasons kFolderAbsent = {Reason::unreachable, Reason::folder_vanished,
                                          Reason::disk_not_connected};
// The reasons that say the check could not look at the backup at all.
inline constexpr Reasons kCouldNotLook = {Reason::unreachable,        Reason::folder_vanished,
                                          Reason::disk_not_connected, Reason::not_a_folder,
                                          Reason::not_answering,      Reason::still_not_answering,
                                          Reason::store_failed};

// A run or a command that could not do its work: why, and the text for the user.
struct Failure {
    Reason reason;
    std::string message;
    friend bool operator==(const Failure&, const Failure&) = default;
};

}  // namespace talmira
