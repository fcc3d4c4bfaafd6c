#pragma once
// The records as a terminal shows them. The texts are built from the records' JSON, the same
// that --json prints, so the two never tell different things; the words for periods and
// verdicts are the ones the app's page shows.
#include <string>
#include <string_view>

#include "core/check_outcome.h"
#include "core/records.h"
#include "core/wire.h"

namespace talmira::cli {

// One line on standard error, "talmira-cli: <text>", shown at once.
void say(std::string_view text);

// A piece of the user's input as a message repeats it: in quotes, short, on one line.
std::string in_quotes(std::string_view text);

// A stored time ("2026-12-14T09:30:00+00:00") as the user's local "14.12.2026 12:30"; the
// text itself when it is not one.
std::string local_time_text(std::string_view stored);

// The page's words: "Каждый день", "Каждую неделю", "Раз в месяц" for a stored period (an
// unknown one is daily, as the app reads it); "Всё в порядке", "Стоит проверить", "Проблема",
// "Ещё не проверялся" for a status.
std::string_view period_label(std::string_view schedule);
std::string_view status_label(std::string_view status);
std::string_view status_label(CheckStatus status);

// A verdict's words after one colon: "Стоит проверить: папка пуста — …". A message that leads
// with the label itself ("Всё в порядке: 20 файлов, …") is not given it again, and one that
// leads with a word of its own takes it in lower case, as after a colon.
std::string verdict_words(std::string_view label, std::string_view message);
// A verdict about a backup, as every command that tells one prints it: "Фотоархив — " and
// its words (verdict_words; the message alone for an empty label), without a newline.
std::string verdict_line(std::string_view backup_name, std::string_view label,
                         std::string_view message);

// A field of a backup's block, "  папка:        /media/…\n": its values lined up.
std::string field_line(std::string_view label, std::string_view value);
// Where a backup's checks report, as the page names it: the host of the address only, never
// the address, which holds a secret token; "нет" for none.
std::string ping_text(std::string_view url);
// The patterns of files left out, one after another; "нет" for none.
std::string patterns_text(const Json& patterns);

// `list`: a block per backup.
std::string backups_text(const Json& backups);
// `history`: a line per entry, newest first, in columns: its number, when it ended, whether
// it has files to list, its verdict; then how to list them.
std::string history_text(const Json& checks);
// `files`: whose entry it is, then a heading per kind that has files, then the files.
std::string files_text(const Json& files);
// `check`, `verify`: the verdict of one backup, and how to see its files when it named some.
std::string verdict_text(std::string_view backup_name, const CheckOutcome& outcome);

}  // namespace talmira::cli
