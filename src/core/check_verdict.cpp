#include "core/check_verdict.h"

#include <cmath>

namespace talmira {
namespace {

std::string percent_text(double share) {
    // nearbyint rounds an exact half to the even neighbour (the default rounding mode).
    return std::to_string(static_cast<long long>(std::nearbyint(share * 100.0)));
}

}  // namespace

std::string full_read_piece(std::int64_t read, std::int64_t files) {
    if (read >= files)
        return "полная проверка — прочитаны все " + std::to_string(files) + " файлов";
    return "полная проверка — прочитано " + std::to_string(read) + " из " + std::to_string(files) +
           " файлов";
}

std::string changed_piece(std::int64_t changed) {
    return std::to_string(changed) +
           " файл(ов) изменились без изменения даты — похоже на повреждение данных";
}

std::string device_errors_piece(std::int64_t files) {
    return std::to_string(files) +
           " файл(ов) не удалось прочитать из-за ошибки диска — возможно, он выходит из строя";
}

std::string refused_piece(std::int64_t files) {
    return std::to_string(files) +
           " файл(ов), прочитанных раньше, сейчас не читаются — нет доступа или файл занят "
           "другой программой";
}

std::string never_read_piece(std::int64_t files) {
    return std::to_string(files) +
           " файл(ов) не удаётся прочитать ни разу — нет доступа или файл занят другой программой";
}

std::string nothing_read_piece(std::int64_t files) {
    return "ни один из " + std::to_string(files) +
           " файл(ов), которые нужно было прочитать, не прочитан — нет доступа или диск не "
           "отдаёт файлы";
}

bool says_not_answering(std::string_view message) {
    return message == kNotAnsweringMessage || message == kStillNotAnsweringMessage;
}

bool says_folder_absent(std::string_view message) {
    return message == kUnreachablePathMessage || message == kFolderVanishedMessage ||
           message == kDiskNotConnectedMessage;
}

std::int64_t stale_after(Schedule schedule) {
    return STALE_AFTER[static_cast<std::size_t>(schedule)];
}

std::int64_t sample_size(std::int64_t known) {
    auto n = static_cast<std::int64_t>(std::ceil(static_cast<double>(known) * SAMPLE_SHARE));
    if (n < SAMPLE_MIN) n = SAMPLE_MIN;
    if (n > known) n = known;
    if (n > SAMPLE_MAX) n = SAMPLE_MAX;
    return n;
}

Verdict settle_verdict(const Findings& f, Schedule schedule, Instant now) {
    std::optional<Instant> newest;
    if (f.newest)
        if (auto t = parse_rfc3339(*f.newest)) newest = *t;
    const bool stale = newest && whole_seconds_between(*newest, now) > stale_after(schedule);
    double share = 0;
    bool missing_finding = false;
    if (f.tracked > 0) {
        share = static_cast<double>(f.missing) / static_cast<double>(f.tracked);
        missing_finding = share > MISSING_SHARE_LIMIT;
    }
    const bool problem = f.changed > 0 || f.device_errors > 0;
    // New files are only listed while they are few; when many of the backup's files have never
    // been readable, what the checks vouch for is a small part of it.
    const bool many_never_read =
        f.never_read > 0 && static_cast<double>(f.never_read) >
                                static_cast<double>(f.files_scanned) * NEVER_READ_SHARE_LIMIT;
    const bool worth_a_look = stale || missing_finding || f.refused_known > 0 || f.sample_unread ||
                              f.due_unread > 0 || many_never_read;

    if (!problem && !worth_a_look) {
        if (f.full)
            return {CheckStatus::ok,
                    "Всё в порядке: " + full_read_piece(f.files_sampled, f.files_scanned)};
        return {CheckStatus::ok, "Всё в порядке: " + std::to_string(f.files_scanned) +
                                     " файлов, проверено выборочно " +
                                     std::to_string(f.files_sampled)};
    }

    std::string message;
    auto piece = [&](const std::string& p) {
        if (!message.empty()) message += "; ";
        message += p;
    };
    if (stale)
        piece("самый свежий файл в бэкапе от " + format_date_dmy(*newest) +
              " — дольше ожидаемого периода");
    if (f.changed > 0) piece(changed_piece(f.changed));
    if (f.device_errors > 0) piece(device_errors_piece(f.device_errors));
    if (f.refused_known > 0) piece(refused_piece(f.refused_known));
    if (missing_finding)
        piece("пропало " + std::to_string(f.missing) + " из " + std::to_string(f.tracked) +
              " ранее отслеженных файлов (" + percent_text(share) + "%)");
    if (many_never_read) piece(never_read_piece(f.never_read));
    // Said only when nothing above explains it (the sample vanished while the folder stayed;
    // every file due was refused).
    if (f.due_unread > 0 && message.empty()) piece(nothing_read_piece(f.due_unread));
    if (f.sample_unread && message.empty()) piece(std::string(kSampleUnreadPiece));
    if (f.full) piece(full_read_piece(f.files_sampled, f.files_scanned));
    return {problem ? CheckStatus::error : CheckStatus::warning, std::move(message)};
}

}  // namespace talmira
