#pragma once
// The records as a terminal shows them. The texts are built from the records' JSON, the same
// that --json prints, so the two never tell different things.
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

// "Стоит проверить", "Проблема", or empty for the other verdicts.
std::string_view verdict_label(CheckStatus status);

// `list`: a block per backup.
std::string backups_text(const Json& backups);
// `history`: a line per check, newest first.
std::string history_text(const Json& checks);
// `files`: a heading per kind that has files, then the files.
std::string files_text(const Json& files);
// `check`, `verify`: the verdict of one backup, and how to see its files when it named some.
std::string verdict_text(std::string_view backup_name, const CheckOutcome& outcome);

}  // namespace talmira::cli
