#pragma once
// What a run's findings mean: the limits a check judges by, the verdict's reasons, and the
// Russian messages made from reasons and counts (the only code that makes them, and the only
// code that reads one back: for the checks recorded before reasons were).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "core/reason.h"
#include "core/records.h"

namespace talmira {

inline constexpr double kSampleShare = 0.1;
inline constexpr std::int64_t kSampleMin = 25;
inline constexpr std::int64_t kSampleMax = 1000;
inline constexpr std::int64_t kNewFilesPerCheck = 3000;
// Known files whose date or size changed are read before the sample, this many at a check;
// the rest at the next checks.
inline constexpr std::int64_t kAlteredFilesPerCheck = 3000;
// A wave of changes: the share of known files whose date changed since the check before is
// above kMassChangeShare and above kMassChangeOverUsual times the largest share of the last
// kChangeHistoryChecks checks (the first alone without a history), for at least
// kMassChangeMinFiles files.
inline constexpr double kMassChangeShare = 0.25;
inline constexpr double kMassChangeOverUsual = 3.0;
inline constexpr std::int64_t kMassChangeMinFiles = 50;
inline constexpr std::int64_t kChangeHistoryChecks = 10;
// Files read whose content changed into what looks encrypted are worth a warning of their
// own from this many.
inline constexpr std::int64_t kEncryptedAlone = 10;
inline constexpr double kMissingShareLimit = 0.2;
// More than this share of a backup's files never readable is worth a look, not just a list.
inline constexpr double kNeverReadShareLimit = 0.2;
// Greatest allowed age, in seconds, of a backup's newest file, indexed by Schedule (daily,
// weekly, monthly): 2, 14 and 60 days.
inline constexpr std::array<std::int64_t, 3> kStaleAfter = {172'800, 1'209'600, 5'184'000};

inline constexpr std::string_view kUnreachablePathMessage =
    "Путь недоступен — диск отключён или папка перемещена/удалена";
inline constexpr std::string_view kNotAFolderMessage = "Указанный путь — не папка";
inline constexpr std::string_view kEmptyFolderMessage =
    "Папка пуста — проверьте, что путь указывает на правильное место";
// Followed by the database engine's message.
inline constexpr std::string_view kStoreFailedMessage =
    "Проверка не удалась — ошибка базы данных: ";
// The folder stopped being the folder the check began with (unplugged, renamed, unmounted):
// nothing the check saw after that is about the backup.
inline constexpr std::string_view kFolderVanishedMessage =
    "Папка пропала во время проверки — диск отключён или папка перемещена/удалена";
// The folder is on another volume than at its last good check and many of its files are
// not there: the backup's disk is not where it was mounted, and what is there is not it.
inline constexpr std::string_view kDiskNotConnectedMessage =
    "Похоже, диск с бэкапом не подключён: папка сейчас на другом диске, и многих ранее "
    "отслеженных файлов в ней нет";

// The storage stopped answering (a hung network share or disk): the check gave up on it and
// changed nothing. The second is said when a run left waiting on the backup's storage by an
// earlier check still waits, so no new one is started.
inline constexpr std::string_view kNotAnsweringMessage =
    "Папка не отвечает больше 2 минут — сетевой диск или накопитель завис";
inline constexpr std::string_view kStillNotAnsweringMessage =
    "Папка не отвечает — прошлая проверка всё ещё ждёт ответа от сетевого диска или "
    "накопителя";
// Files are there, but the backup's patterns leave every one of them out.
inline constexpr std::string_view kAllLeftOutMessage =
    "Все файлы исключены шаблонами — проверьте список «Не проверять файлы»";

// The message of a run that ended for `reason` alone: a folder that was not there to be
// checked, or a storage that did not answer. Empty for a reason that has no message of its own.
std::string_view fixed_message(Reason reason);

// The reasons of a recorded message, as far as the texts of every version tell them: for
// checks recorded before their reasons were. An ok verdict and a text no version wrote have
// none.
Reasons reasons_of_message(std::string_view message);

// The message pieces of files that could not be read: an I/O error of the device, and known
// files the system now refuses.
std::string device_errors_piece(std::int64_t files);
std::string refused_piece(std::int64_t files);
inline constexpr std::string_view kSampleUnreadPiece = "ни один файл выборки не удалось прочитать";
// Files that have never been read whole (no fingerprint) and could not be read now either.
std::string never_read_piece(std::int64_t files);
// `files` were due to be read (sampled or new) and not one of them could be.
std::string nothing_read_piece(std::int64_t files);

// The message piece for `changed` files changed behind an unchanged date.
std::string changed_piece(std::int64_t changed);
// The message piece for `changed` files changed in a backup whose files are only added.
std::string append_only_piece(std::int64_t changed);
// Said after it when `restorable` of them have a good copy among the backups.
std::string restorable_piece(std::int64_t restorable, std::int64_t changed);

// The last piece of every message of a full verification: how much of the backup it read.
std::string full_read_piece(std::int64_t read, std::int64_t files);

// kStaleAfter for `schedule`.
std::int64_t stale_after(Schedule schedule);

// How many known files a run re-hashes: a tenth rounded up, at least kSampleMin, at most all
// of them and never more than kSampleMax.
std::int64_t sample_size(std::int64_t known);

// What a run found, before it becomes a verdict.
struct Findings {
    std::int64_t files_scanned = 0;
    // Files whose content was read whole and compared or fingerprinted: by this check, or, for
    // a full verification, since the verification began (over all its runs).
    std::int64_t files_sampled = 0;
    std::int64_t changed = 0;
    std::int64_t missing = 0;
    std::int64_t tracked = 0;
    std::optional<std::string> newest;  // the newest file time not later than `now`
    std::int64_t device_errors = 0;     // files the device failed to deliver
    std::int64_t refused_known = 0;     // known files the system now refuses
    bool sample_unread = false;         // a sample was due and none of it could be read
    // Files due to be read (sampled, suspect, returning or new) that could not be, when not
    // one of the due files could: a check that read nothing vouches for nothing.
    std::int64_t due_unread = 0;
    // New files (never read whole) that the system refuses or the device fails to deliver.
    std::int64_t never_read = 0;
    bool full = false;  // a full verification, which says so in its message
    // Of the `changed` files, those with a good copy (good_copies.h): known when recorded.
    std::int64_t restorable = 0;
    // The backup's files are only ever added: its `changed` files changed whatever their date.
    bool append_only = false;
    // Known files found whose date changed since the check before, of `known` known files
    // found; the largest such share among the backup's last checks, none without a history.
    std::int64_t date_changed = 0;
    std::int64_t known = 0;
    std::optional<double> usual_share = {};
    // Files read whose content changed from a known kind into what looks encrypted.
    std::int64_t encrypted = 0;
    // The backup's period, whose limit the piece on a stale backup names (kStaleAfter).
    Schedule schedule = Schedule::daily;
};

// Whether the findings are a wave of changes (see kMassChangeShare).
bool is_mass_change(const Findings& findings);

struct Verdict {
    CheckStatus status;
    Reasons reasons;
    std::string message;
};

// The status of a verdict of a check that read the folder, from its reasons: ok without one,
// a problem for changed content or device errors, otherwise worth a look.
CheckStatus status_of(Reasons reasons);

// The verdict of the findings, with its message; `now` is when staleness is judged.
Verdict settle_verdict(const Findings& findings, Schedule schedule, Instant now);

// The message of a verdict, made from its reasons and the findings' counts. `changed_names`,
// when not empty, follows the piece on changed files (a notification names them there).
std::string verdict_message(const Findings& findings, Reasons reasons,
                            std::string_view changed_names = {});

// The backup's verdict once some of the files found changed are put right: `changed_left` of
// them are still damaged, `restorable_left` of those with a good copy. `latest` is the
// backup's latest check, whose counts an ok message tells. Only a verdict that says content
// changed is touched: its piece on changed files is said anew or dropped, the rest stays.
Verdict verdict_after_heal(const Backup& backup, const CheckRun& latest, std::int64_t changed_left,
                           std::int64_t restorable_left);

// What a heal's history entry says: how many files it restored and, when some could not be,
// how many.
std::string heal_message(std::int64_t healed, std::int64_t failed);

}  // namespace talmira
