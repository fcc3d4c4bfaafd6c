// The page's command arguments: the first byte picks the command (as a digit, '0' to '5',
// and '6' for a name the app does not know), the rest is the JSON the page sent with it.
// Arguments are read strictly before any command body runs, so this is all the outside
// input a command sees.
#include <array>

#include "core/commands.h"
#include "core/wire.h"
#include "fuzz_input.h"

namespace {

constexpr std::array<std::string_view, 7> kNames = {
    "list_backups",  "add_backup",      "remove_backup", "get_history",
    "run_check_now", "get_check_files", "open_backup",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace talmira;
    if (size == 0) return 0;
    const fuzz::Input input(data, size);
    const auto name = kNames[static_cast<std::uint8_t>(input.bytes()[0] - '0') % kNames.size()];
    const std::string_view text = input.text().substr(1);

    auto json = parse_json_strict(text);
    if (!json) return 0;

    // What the app answers is dumped the same way; a strictly parsed value must come back
    // unchanged through it, or the page would see something other than what was stored.
    const std::string dumped = dump_compact(*json);
    auto again = parse_json_strict(dumped);
    fuzz::require(again.has_value(), "dump_compact writes JSON that parse_json_strict reads",
                  dumped);
    fuzz::require(*again == *json, "dump_compact then parse_json_strict gives the same value",
                  dumped);

    auto args = parse_command_args(name, *json);
    fuzz::require(args.has_value() || !args.error().message.empty(), "a refusal says why");
    fuzz::require(!args || is_app_command(name), "only the app's commands take arguments");
    if (args) {
        if (const auto* add = std::get_if<AddBackupArgs>(&*args)) {
            fuzz::require(add->backup.path.find('\0') == std::string::npos,
                          "a backup to add has no NUL in its path");
        }
    }

    (void)new_backup_from_json(*json);
    if (json->is_object()) {
        if (const auto it = json->find("new"); it != json->end()) {
            auto backup = new_backup_from_json(*it);
            if (backup) {
                fuzz::require(
                    schedule_from_exact_text(to_text(backup->schedule)) == backup->schedule,
                    "the schedule read is one of the three words");
            }
        }
    }
    return 0;
}
