/*
 * Turns the counts gathered by a check into a set of reasons, then into a status and a Russian
 * message, and reads such messages back into reasons. settle_verdict picks the reasons; status_of
 * and verdict_message derive the rest from them. A message with findings is a row of pieces joined
 * by "; ", and both reasons_of_message and verdict_after_heal split on that same separator. The
 * words of the pieces therefore serve as a stored format: the reader recognises a piece by the
 * constants and functions that wrote it, so rewording one stops older recorded messages from
 * matching.
 */
#include "core/check_verdict.h"

#include <cmath>
#include <vector>

#include "core/count_text.h"

namespace talmira {
namespace {

// Opens both forms of the ok message, and its presence alone makes reasons_of_message return no
// reasons.
constexpr std::string_view kAllWellLead = "Всё в порядке: ";
constexpr std::string_view kStaleLead = "самый свежий файл в бэкапе от ";
// The vanished piece is recognised by this lead together with the middle part below, because the
// counts around them vary.
constexpr std::string_view kVanishedLead = "пропало ";
constexpr std::string_view kVanishedMiddle = " ранее отслеженных файлов (";
constexpr std::string_view kFullReadLead = "полная проверка — ";
constexpr std::string_view kRestorableLead = "можно восстановить из копий: ";
constexpr std::string_view kAppendOnlyTail = ", хотя в этом бэкапе файлы только добавляются";
constexpr std::string_view kDeviceErrorsTail =
    " не удалось прочитать из-за ошибки диска — возможно, он выходит из строя";
constexpr std::string_view kRefusedTail = " — нет доступа или файл занят другой программой";
constexpr std::string_view kNeverReadTail =
    " не удаётся прочитать ни разу — нет доступа или файл занят другой программой";
constexpr std::string_view kNothingReadTail = " — нет доступа или диск не отдаёт файлы";
constexpr std::string_view kMassChangeLead = "Изменилось необычно много файлов: ";
constexpr std::string_view kEncryptedTail = " содержимое стало похоже на зашифрованное";
// What to do about a wave of changes nobody made: keep the backup away from whatever is
// rewriting it, and look for it.
constexpr std::string_view kWaveAdvice =
    " — если вы их не меняли, отключите диск с бэкапом и проверьте компьютер антивирусом "
    "(прежние отпечатки файлов сохранены)";

// Takes a share from 0 to 1 and returns whole percent without the sign: 0.125 gives 12.5 and so
// "12", 0.375 gives 37.5 and so "38".
std::string percent_text(double share) {
    // nearbyint rounds an exact half to the even neighbour (the default rounding mode).
    return std::to_string(static_cast<long long>(std::nearbyint(share * 100.0)));
}

}  // namespace

// Both branches must begin with kFullReadLead, since verdict_after_heal finds this piece by it.
// The comparison is >= so that a verification that read more files than the last scan counted
// still says that all were read.
std::string full_read_piece(std::int64_t read, std::int64_t files) {
    if (read >= files)
        return std::string(kFullReadLead) +
               (files == 1 ? std::string("прочитан единственный файл")
                           : "прочитаны все " + count_text(files, "файл", "файла", "файлов"));
    return std::string(kFullReadLead) + "прочитано " + digits_text(read) + " из " +
           of_count_text(files, "файла", "файлов");
}

// The fixed words of every version: the count plain, the noun with its "(ов)".
std::string changed_piece(std::int64_t changed) {
    return std::to_string(changed) +
           " файл(ов) изменились без изменения даты — похоже на повреждение данных";
}

std::string append_only_piece(std::int64_t changed) {
    // The verb is chosen by the same count as the noun, singular for the first form and plural for
    // the other two.
    return count_text(changed, "файл", "файла", "файлов") +
           std::string(count_noun(changed, " изменился", " изменились", " изменились")) +
           std::string(kAppendOnlyTail);
}

namespace {

// Divides by f.known, so it needs known above zero. is_mass_change guarantees that for reasons
// chosen by settle_verdict; a caller that brings its own reasons must see to it. With 120 changed
// dates among 300 known files it says 40 %.
std::string mass_change_piece(const Findings& f) {
    std::string piece =
        std::string(kMassChangeLead) + digits_text(f.date_changed) + " из " + digits_text(f.known) +
        " (" + percent_text(static_cast<double>(f.date_changed) / static_cast<double>(f.known)) +
        " %)";
    // The encrypted count is told inside this piece, which is why verdict_message leaves out the
    // separate encrypted piece when both reasons hold.
    if (f.encrypted > 0)
        piece += ", у " + digits_text(f.encrypted) + " из них" + std::string(kEncryptedTail);
    return piece + std::string(kWaveAdvice);
}

std::string encrypted_piece(std::int64_t files) {
    // After "у": the genitive, singular only for a number ending in one (not eleven).
    return "У " + of_count_text(files, "изменённого файла", "изменённых файлов") +
           std::string(kEncryptedTail) + std::string(kWaveAdvice);
}

// How old the newest file may get, as the stale piece names it: "2 дня", "2 недели", "60 дней".
std::string stale_period_text(Schedule schedule) {
    const std::int64_t days = stale_after(schedule) / 86'400;
    // Weeks are used only for whole weeks below 28 days: 1'209'600 seconds is 14 days, which gives
    // 2 weeks, while 60 days leaves a remainder of 4 and stays in days. The noun forms are
    // accusative because the caller's phrase ends in "в".
    if (days % 7 == 0 && days < 28) return count_text(days / 7, "неделю", "недели", "недель");
    return count_text(days, "день", "дня", "дней");
}

}  // namespace

bool is_mass_change(const Findings& f) {
    // The test on known also protects the division below.
    if (f.date_changed < kMassChangeMinFiles || f.known <= 0) return false;
    const double share = static_cast<double>(f.date_changed) / static_cast<double>(f.known);
    // Both limits are strict: 50 of 200 files is exactly 0.25 and no wave. With 60 of 200 the
    // share is 0.30: a usual share of 0.05 puts the second limit at 0.15 and it passes, a usual
    // share of 0.12 puts it at 0.36 and it does not.
    return share > kMassChangeShare &&
           (!f.usual_share || share > kMassChangeOverUsual * *f.usual_share);
}

// Stands for no reason of its own. verdict_after_heal knows it by its lead and drops the old one,
// as its counts are out of date after a heal.
std::string restorable_piece(std::int64_t restorable, std::int64_t changed) {
    return std::string(kRestorableLead) + digits_text(restorable) + " из " + digits_text(changed);
}

std::string heal_message(std::int64_t healed, std::int64_t failed) {
    std::string message =
        "Восстановлено из копий: " + count_text(healed, "файл", "файла", "файлов");
    if (failed > 0) message += "; не удалось восстановить: " + digits_text(failed);
    return message;
}

std::string device_errors_piece(std::int64_t files) {
    return count_text(files, "файл", "файла", "файлов") + std::string(kDeviceErrorsTail);
}

std::string refused_piece(std::int64_t files) {
    // Participle and verb agree with the count, so the whole clause has a singular and a plural
    // form; the plural serves both remaining noun forms.
    constexpr std::string_view many = ", прочитанных раньше, сейчас не читаются";
    return count_text(files, "файл", "файла", "файлов") +
           std::string(count_noun(files, ", прочитанный раньше, сейчас не читается", many, many)) +
           std::string(kRefusedTail);
}

std::string never_read_piece(std::int64_t files) {
    return count_text(files, "файл", "файла", "файлов") + std::string(kNeverReadTail);
}

std::string nothing_read_piece(std::int64_t files) {
    // One file is said in words without any digit, a case made_by has to match as a whole text.
    if (files == 1)
        return "файл, который нужно было прочитать, не прочитан" + std::string(kNothingReadTail);
    return "ни один из " + of_count_text(files, "файла", "файлов") +
           ", которые нужно было прочитать, не прочитан" + std::string(kNothingReadTail);
}

// The views returned point to constants, so they stay valid. A reason given a fixed text here must
// also be added to the list in reasons_of_message, or its message will not be read back. The store
// failure is absent because its text goes on with the database's own words.
std::string_view fixed_message(Reason reason) {
    switch (reason) {
        case Reason::unreachable:
            return kUnreachablePathMessage;
        case Reason::not_a_folder:
            return kNotAFolderMessage;
        case Reason::folder_vanished:
            return kFolderVanishedMessage;
        case Reason::disk_not_connected:
            return kDiskNotConnectedMessage;
        case Reason::empty:
            return kEmptyFolderMessage;
        case Reason::all_excluded:
            return kAllLeftOutMessage;
        case Reason::not_answering:
            return kNotAnsweringMessage;
        case Reason::still_not_answering:
            return kStillNotAnsweringMessage;
        default:
            return {};
    }
}

std::int64_t stale_after(Schedule schedule) {
    // The enum's value is used as the index without a bounds check, so a new Schedule needs its
    // entry in kStaleAfter at the same position.
    return kStaleAfter[static_cast<std::size_t>(schedule)];
}

std::int64_t sample_size(std::int64_t known) {
    // A tenth rounded up: 255 known files give 25.5 and so 26, while 20'000 give 2'000, cut to
    // 1'000 below.
    auto n = static_cast<std::int64_t>(std::ceil(static_cast<double>(known) * kSampleShare));
    if (n < kSampleMin) n = kSampleMin;
    // Has to follow the minimum: 10 known files are first raised to 25 and then brought back to
    // 10, and none known ends at 0. In the other order a small backup would be asked for more
    // files than it has.
    if (n > known) n = known;
    if (n > kSampleMax) n = kSampleMax;
    return n;
}

// The tests are independent and several reasons may hold at once; only the last two depend on what
// was found before them, so new tests belong above those.
Verdict settle_verdict(const Findings& f, Schedule schedule, Instant now) {
    std::optional<Instant> newest;
    // A time that is absent or does not parse leaves `newest` unset, and the backup is then not
    // judged stale.
    if (f.newest)
        if (auto t = parse_rfc3339(*f.newest)) newest = *t;
    Reasons reasons;
    if (is_mass_change(f)) reasons.add(Reason::mass_change);
    if (f.encrypted >= kEncryptedAlone) reasons.add(Reason::looks_encrypted);
    // Strictly older than the limit: a daily backup whose newest file is exactly 172'800 seconds
    // old is still in time.
    if (newest && whole_seconds_between(*newest, now) > stale_after(schedule))
        reasons.add(Reason::stale);
    // One or the other, never both, which lets verdict_after_heal look for a single reason on
    // changed files.
    if (f.changed > 0)
        reasons.add(f.append_only ? Reason::append_only_changed : Reason::content_changed);
    if (f.device_errors > 0) reasons.add(Reason::device_errors);
    if (f.refused_known > 0) reasons.add(Reason::refused);
    // The first test avoids dividing by zero. The limit itself is still allowed: 20 missing of 100
    // tracked passes, 21 is a finding.
    if (f.tracked > 0 &&
        static_cast<double>(f.missing) / static_cast<double>(f.tracked) > kMissingShareLimit)
        reasons.add(Reason::files_vanished);
    // New files are only listed while they are few; when many of the backup's files have never
    // been readable, what the checks vouch for is a small part of it.
    if (f.never_read > 0 && static_cast<double>(f.never_read) >
                                static_cast<double>(f.files_scanned) * kNeverReadShareLimit)
        reasons.add(Reason::never_read);
    // Said only when nothing above explains it (the sample vanished while the folder stayed;
    // every file due was refused).
    if (f.due_unread > 0 && reasons.empty()) reasons.add(Reason::none_read);
    // Comes after none_read, which fills the set when it applies, so the two are not said
    // together.
    if (f.sample_unread && reasons.empty()) reasons.add(Reason::sample_unread);

    // The findings may still carry the default daily schedule, and the stale piece names its
    // period from there. Without this copy a stale monthly backup would be judged by 60 days but
    // told about 2.
    Findings named = f;
    named.schedule = schedule;
    return {status_of(reasons), reasons, verdict_message(named, reasons)};
}

CheckStatus status_of(Reasons reasons) {
    if (reasons.empty()) return CheckStatus::ok;
    // A single one of these three outweighs any number of other reasons. A wave of changes or
    // content that looks encrypted is by itself only a warning.
    return reasons.any_of(
               {Reason::content_changed, Reason::append_only_changed, Reason::device_errors})
               ? CheckStatus::error
               : CheckStatus::warning;
}

std::string verdict_message(const Findings& f, Reasons reasons, std::string_view changed_names) {
    if (reasons.empty()) {
        if (f.full)
            return std::string(kAllWellLead) + full_read_piece(f.files_sampled, f.files_scanned);
        // verdict_after_heal writes these same words from the counts of the latest check; the two
        // must be changed together.
        return std::string(kAllWellLead) + std::to_string(f.files_scanned) +
               " файлов, проверено выборочно " + std::to_string(f.files_sampled);
    }
    std::string message;
    // Puts the separator before every piece but the first, so a message never starts or ends with
    // one and splits back into the same pieces.
    auto piece = [&](const std::string& p) {
        if (!message.empty()) message += "; ";
        message += p;
    };
    // The order of the pieces is the one list() gives, whatever the order in which the reasons
    // were added.
    for (const Reason reason : reasons.list()) {
        switch (reason) {
            case Reason::mass_change:
                piece(mass_change_piece(f));
                break;
            case Reason::looks_encrypted:
                // A wave of changes says it of its files already.
                if (!reasons.has(Reason::mass_change)) piece(encrypted_piece(f.encrypted));
                break;
            case Reason::stale: {
                // settle_verdict adds this reason only after parsing the same time, so the
                // question mark is for a caller that passes reasons of its own with a time that
                // does not parse.
                const auto newest = parse_rfc3339(f.newest.value_or(""));
                piece(std::string(kStaleLead) +
                      (newest ? format_date_dmy(*newest) : std::string("?")) +
                      " — дольше ожидаемого периода в " + stale_period_text(f.schedule));
                break;
            }
            case Reason::content_changed:
            case Reason::append_only_changed:
                // Names follow the fixed words directly, without a separator. A piece with names
                // no longer matches in reason_of_piece, and settle_verdict makes its message
                // without them.
                piece((reason == Reason::content_changed ? changed_piece(f.changed)
                                                         : append_only_piece(f.changed)) +
                      std::string(changed_names));
                if (f.restorable > 0) piece(restorable_piece(f.restorable, f.changed));
                break;
            case Reason::device_errors:
                piece(device_errors_piece(f.device_errors));
                break;
            case Reason::refused:
                piece(refused_piece(f.refused_known));
                break;
            case Reason::files_vanished:
                // With 30 missing of 120 tracked the piece reads "пропало 30 из 120 ранее
                // отслеженных файлов (25%)". The reason implies a tracked count above zero, which
                // the division needs.
                piece(
                    std::string(kVanishedLead) + std::to_string(f.missing) + " из " +
                    std::to_string(f.tracked) + std::string(kVanishedMiddle) +
                    percent_text(static_cast<double>(f.missing) / static_cast<double>(f.tracked)) +
                    "%)");
                break;
            case Reason::never_read:
                piece(never_read_piece(f.never_read));
                break;
            case Reason::none_read:
                piece(nothing_read_piece(f.due_unread));
                break;
            case Reason::sample_unread:
                piece(std::string(kSampleUnreadPiece));
                break;
            default:
                // Not a finding of a run that read the folder.
                break;
        }
    }
    // Added after the findings whatever they are; the ok message above has already returned with
    // its own copy.
    if (f.full) piece(full_read_piece(f.files_sampled, f.files_scanned));
    return message;
}

namespace {

// The digits of a count as any version wrote them: plain, or in groups.
std::size_t count_length(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        // A no-break space counts only after a digit, so a text cannot begin with one. One that
        // follows the last digit is taken in too, which does no harm in made_by because the sample
        // and the piece are measured by the same function.
        if (text[at] >= '0' && text[at] <= '9')
            ++at;
        else if (at > 0 && text.substr(at).starts_with(kNoBreakSpace))
            at += kNoBreakSpace.size();
        else
            break;
    }
    return at;
}

// Whether `piece` is `lead`, a count, and `tail`.
bool counted(std::string_view piece, std::string_view lead, std::string_view tail) {
    if (!piece.starts_with(lead)) return false;
    piece.remove_prefix(lead.size());
    const std::size_t n = count_length(piece);
    // Requires at least one digit and an exact tail, so a piece with anything added at its end is
    // refused.
    return n > 0 && piece.substr(n) == tail;
}

// Whether `piece` is what `make` writes for some count: each form of the noun is tried, and
// what `make` writes without a count at all (one file said in words) is taken as it is.
bool made_by(std::string_view piece, std::string (*make)(std::int64_t)) {
    // 1, 2 and 5 bring out the three noun forms. 21 is needed where one file is said in words: for
    // "ни один из 31 файла" the sample for 1 has no digits, those for 2 and 5 have "файлов", and
    // only 21 yields the matching tail.
    for (const std::int64_t n : {1, 2, 5, 21}) {
        const std::string made = make(n);
        const auto at = made.find_first_of("0123456789");
        if (at == std::string::npos) {
            if (piece == made) return true;
            continue;
        }
        const std::string_view text = made;
        // The sample is cut at its number into lead and tail, and the piece must have the same two
        // around a number of its own.
        if (counted(piece, text.substr(0, at), text.substr(at + count_length(text.substr(at)))))
            return true;
    }
    return false;
}

// The pieces as versions before the plural forms wrote them: the count, then "файл(ов)".
constexpr std::string_view kOldDeviceErrors =
    " файл(ов) не удалось прочитать из-за ошибки диска — возможно, он выходит из строя";
constexpr std::string_view kOldRefused =
    " файл(ов), прочитанных раньше, сейчас не читаются — нет доступа или файл занят другой "
    "программой";
constexpr std::string_view kOldNeverRead =
    " файл(ов) не удаётся прочитать ни разу — нет доступа или файл занят другой программой";
constexpr std::string_view kOldNothingRead =
    " файл(ов), которые нужно было прочитать, не прочитан — нет доступа или диск не отдаёт файлы";

std::optional<Reason> reason_of_piece(std::string_view piece) {
    // Matched by the lead alone, since the date and the period after it vary. Pieces on a wave of
    // changes, encrypted content, restorable files and a full verification match nothing here and
    // give nullopt.
    if (piece.starts_with(kStaleLead)) return Reason::stale;
    if (made_by(piece, changed_piece)) return Reason::content_changed;
    if (piece.ends_with(kAppendOnlyTail)) return Reason::append_only_changed;
    if (made_by(piece, device_errors_piece) || counted(piece, "", kOldDeviceErrors))
        return Reason::device_errors;
    if (made_by(piece, refused_piece) || counted(piece, "", kOldRefused)) return Reason::refused;
    if (piece.starts_with(kVanishedLead) && piece.find(kVanishedMiddle) != piece.npos)
        return Reason::files_vanished;
    if (made_by(piece, never_read_piece) || counted(piece, "", kOldNeverRead))
        return Reason::never_read;
    // The older text had the same lead but "файл(ов)" after the count, so the lead is passed apart
    // from the tail.
    if (made_by(piece, nothing_read_piece) || counted(piece, "ни один из ", kOldNothingRead))
        return Reason::none_read;
    if (piece == kSampleUnreadPiece) return Reason::sample_unread;
    return std::nullopt;
}

}  // namespace

Reasons reasons_of_message(std::string_view message) {
    if (message.starts_with(kAllWellLead)) return {};
    for (const Reason r : {Reason::unreachable, Reason::not_a_folder, Reason::folder_vanished,
                           Reason::disk_not_connected, Reason::empty, Reason::all_excluded,
                           Reason::not_answering, Reason::still_not_answering})
        if (message == fixed_message(r)) return {r};
    // Must come before the splitting below: the database's words follow this lead and could
    // themselves contain the separator.
    if (message.starts_with(kStoreFailedMessage)) return {Reason::store_failed};
    Reasons reasons;
    for (;;) {
        const auto end = message.find("; ");
        // At the last piece `end` is npos and substr takes all that remains, so the piece is
        // handled before the loop is left. A piece that is not recognised is skipped and the
        // others still count.
        if (auto r = reason_of_piece(message.substr(0, end))) reasons.add(*r);
        if (end == std::string_view::npos) break;
        message.remove_prefix(end + 2);
    }
    return reasons;
}

Verdict verdict_after_heal(const Backup& backup, const CheckRun& latest, std::int64_t changed_left,
                           std::int64_t restorable_left) {
    // The message is this file's own making: its pieces are taken apart as they were joined.
    const std::string old = backup.last_message.value_or("");
    // The reasons come from the record and not from its text; the text is only taken apart to keep
    // the pieces that stay true.
    Verdict v{backup.last_status, backup.last_reasons, old};
    const Reason changed = v.reasons.has(Reason::append_only_changed) ? Reason::append_only_changed
                                                                      : Reason::content_changed;
    if (!v.reasons.has(changed)) return v;
    if (changed_left <= 0) v.reasons.remove(changed);
    // Worked out from what remains: with no changed files left, a stale backup falls from error to
    // warning, but one with device errors stays an error.
    v.status = status_of(v.reasons);
    std::vector<std::string> pieces;
    std::optional<std::string> full_piece;
    std::string_view rest = old;
    for (;;) {
        const auto end = rest.find("; ");
        const std::string piece(rest.substr(0, end));
        if (reason_of_piece(piece) == changed) {
            if (changed_left > 0) {
                // The new count takes the place of the old piece, so the order of the message is
                // kept. If 5 files were changed and 2 are put right, the piece says 3, followed by
                // the restorable count out of 3.
                pieces.push_back(changed == Reason::content_changed
                                     ? changed_piece(changed_left)
                                     : append_only_piece(changed_left));
                if (restorable_left > 0)
                    pieces.push_back(restorable_piece(restorable_left, changed_left));
            }
        } else if (!piece.starts_with(kRestorableLead)) {
            // Kept in the row like any other piece and also remembered apart, because an ok
            // message repeats it without the others.
            if (piece.starts_with(kFullReadLead)) full_piece = piece;
            pieces.push_back(piece);
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 2);
    }
    // With the last reason gone the collected pieces are not used, and the message is written in
    // the form verdict_message gives an ok verdict.
    if (v.reasons.empty()) {
        v.message =
            std::string(kAllWellLead) +
            (full_piece ? *full_piece
                        : std::to_string(latest.files_scanned) + " файлов, проверено выборочно " +
                              std::to_string(latest.files_sampled));
        return v;
    }
    v.message.clear();
    for (const auto& p : pieces) {
        if (!v.message.empty()) v.message += "; ";
        v.message += p;
    }
    return v;
}

}  // namespace talmira
