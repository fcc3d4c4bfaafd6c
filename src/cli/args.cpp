/*
 * Turns the command line into an Invocation, or into a Russian sentence that says why it was
 * refused. parse_args walks the arguments once and sorts them into the command, its words and the
 * options with their values; settle then checks all of it against the command and fills in the
 * fields, handing notify over to settle_notify. This takes two steps because an option may stand
 * before the command it belongs to. Refusals of a mistyped word pass through offer and
 * nearest_word, which propose the closest known one. No command is carried out here, and the
 * constant tables at the top decide which words exist.
 */
#include "cli/args.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "cli/output.h"
#include "version.h"

namespace talmira::cli {
namespace {

// Ties a typed word to its command. Help and version have no row: they are reached through
// options, so "help" as a plain word is an unknown command.
struct CommandName {
    std::string_view word;
    Command command;
};
// The size must match the number of rows. A larger one would add rows with an empty word, and an
// empty argument would then match as a command. The order counts too: of two equally near words,
// nearest_word offers the earlier.
constexpr std::array<CommandName, 12> kCommands{{{"list", Command::list},
                                                 {"add", Command::add},
                                                 {"edit", Command::edit},
                                                 {"remove", Command::remove},
                                                 {"history", Command::history},
                                                 {"files", Command::files},
                                                 {"check", Command::check},
                                                 {"verify", Command::verify},
                                                 {"heal", Command::heal},
                                                 {"accept", Command::accept},
                                                 {"ping-test", Command::ping_test},
                                                 {"notify", Command::notify}}};

// A new option needs a value here, a row in kOptions and a case in settle; to be found by users,
// it also needs its lines in help_text.
enum class Option {
    db,
    json,
    help,
    version,
    name,
    period,
    limit,
    all,
    due,
    on_battery,
    no_wait,
    metrics,
    dry_run,
    path,
    exclude,
    exclude_from,
    no_exclude,
    ping,
    no_ping,
    level,
    weekly,
    append_only,
    yes
};

struct OptionSpec {
    std::string_view word;
    Option option;
    // Decides how parse_args reads on. With true, the value follows "=" or is the next argument;
    // with false, a value after "=" is refused.
    bool takes_value;
    // The commands it belongs to; empty: every command.
    std::initializer_list<Command> commands;
};
// settle tells options apart by the address of their row, so they are pointed to and not copied.
// The lists of commands are initializer_lists, which merely refer to their elements; those last as
// long as this table because it is initialised in place. A spec put together from a temporary list
// elsewhere would not keep its elements.
const std::array<OptionSpec, 23> kOptions{{
    {"--db", Option::db, true, {}},
    {"--json", Option::json, false, {}},
    {"--help", Option::help, false, {}},
    {"--version", Option::version, false, {}},
    {"--name", Option::name, true, {Command::add, Command::edit}},
    {"--period", Option::period, true, {Command::add, Command::edit}},
    {"--limit", Option::limit, true, {Command::history}},
    {"--all", Option::all, false, {Command::check}},
    {"--due", Option::due, false, {Command::check}},
    {"--on-battery", Option::on_battery, false, {Command::check}},
    {"--no-wait", Option::no_wait, false, {Command::check, Command::verify}},
    {"--metrics", Option::metrics, true, {Command::check, Command::verify}},
    {"--dry-run", Option::dry_run, false, {Command::heal}},
    {"--path", Option::path, true, {Command::edit}},
    {"--exclude", Option::exclude, true, {Command::edit}},
    {"--exclude-from", Option::exclude_from, true, {Command::edit}},
    {"--no-exclude", Option::no_exclude, false, {Command::edit}},
    {"--ping", Option::ping, true, {Command::edit}},
    {"--no-ping", Option::no_ping, false, {Command::edit}},
    {"--level", Option::level, true, {Command::notify}},
    {"--weekly", Option::weekly, false, {Command::notify}},
    {"--append-only", Option::append_only, true, {Command::add, Command::edit}},
    {"--yes", Option::yes, false, {Command::remove}},
}};

struct NotifyActionName {
    std::string_view word;
    NotifyAction action;
};
// Some of these words are commands as well. They do not clash: parse_args looks up the first word
// alone in kCommands, and what follows notify reaches settle_notify as a plain word.
constexpr std::array<NotifyActionName, 4> kNotifyActions{{{"add", NotifyAction::add},
                                                          {"list", NotifyAction::list},
                                                          {"remove", NotifyAction::remove},
                                                          {"test", NotifyAction::test}}};

// Serves both the refusal in settle and the choice of hints in unknown_option, so an option is not
// proposed to a command that would then refuse it.
bool belongs(const OptionSpec& spec, Command command) {
    return spec.commands.size() == 0 ||
           std::ranges::find(spec.commands, command) != spec.commands.end();
}

// What a refusal of an unknown word adds when a known one is near: " — может быть, list?".
std::string offer(std::string_view typed, std::span<const std::string_view> known) {
    // Without a near word the result is empty, which parse_args tests to choose how its sentence
    // goes on.
    auto near = nearest_word(typed, known);
    return near ? " — может быть, " + std::string(*near) + "?" : std::string();
}

// The options offered for a slip: the command's own where it is known (it may stand after the
// option, so the words left are looked at too), else every one.
std::string unknown_option(std::string_view word, std::optional<Command> command,
                           std::span<const std::string> rest) {
    // Changes the local copy of `command` and serves the hint alone, as the call is refused either
    // way. The first remaining argument that is exactly a command word wins: for "--dry-rum heal"
    // the typed word is compared with heal's options and the general ones.
    for (const auto& arg : rest)
        for (const auto& c : kCommands)
            if (!command && c.word == arg) command = c.command;
    std::vector<std::string_view> known;
    for (const auto& o : kOptions)
        if (!command || belongs(o, *command)) known.push_back(o.word);
    return "неизвестный параметр: " + in_quotes(word) + offer(word, known);
}

// Optimal string alignment distance: the fewest letters put in, left out, changed, or
// neighbours swapped, that make one word the other.
std::size_t slips_between(std::u32string_view a, std::u32string_view b) {
    // Three rows of the distance table are enough: `row` is being filled for the first i letters
    // of `a`, `last` is the row for i - 1, and `before` the one for i - 2, which a swap of
    // neighbours needs.
    std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
    // Row zero: from nothing to the first j letters of `b` takes j insertions.
    for (std::size_t j = 0; j <= b.size(); ++j) last[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t changed = a[i - 1] == b[j - 1] ? 0 : 1;
            // The cheapest of three ways: leave out a letter of `a`, put in a letter of `b`, or go
            // on from both words one letter shorter, which is free when the letters match.
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + changed});
            // Two neighbours in exchanged order cost one slip on top of the words without them.
            // For "lsit" and "list" at i = j = 3, before[1] is 0, so the cell becomes 1 instead of
            // 2, and the final "t" keeps it there.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                row[j] = std::min(row[j], before[j - 2] + 1);
        }
        // Turns the rows round without copying: `last` becomes `before`, the new row becomes
        // `last`, and the oldest is reused. Its stale values do no harm, since the next pass
        // writes all its cells before reading them.
        std::swap(before, last);
        std::swap(last, row);
    }
    // The finished row is in `last` after the swaps. With an empty `a` the loop does not run and
    // the answer is the length of `b`.
    return last[b.size()];
}

// Gives an empty word for help and version, which are not in kCommands; parse_args returns before
// settle for those two.
std::string_view word_of(Command command) {
    for (const auto& c : kCommands)
        if (c.command == command) return c.word;
    return {};
}

// One option as it was typed, kept until the command is known. `spec` points into kOptions, and
// two uses of one option therefore hold the same pointer.
struct Given {
    const OptionSpec* spec;
    // Empty both for an option without a value and for one written as "--db=", so settle has to
    // refuse empty values where they make no sense.
    std::string value;
};

std::expected<std::int64_t, std::string> whole_number(std::string_view text) {
    std::int64_t n = 0;
    // from_chars takes no leading blanks and no plus sign, but does take a minus, so callers must
    // check the lower bound themselves. An empty text and a number too large for 64 bits come back
    // as errors.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The second test refuses a number with something behind it: "12x" stops at the "x", short of
    // the end.
    if (error != std::errc() || end != text.data() + text.size())
        return std::unexpected("не число: " + in_quotes(text));
    return n;
}

// `notify ACTION …`: the action, its one word, and the options only `add` takes.
std::expected<void, std::string> settle_notify(Invocation& call) {
    // The words stay in call.targets as typed: the action at index 0, and the address or its
    // number at index 1.
    const auto& words = call.targets;
    if (words.empty())
        return std::unexpected("команде notify нужно действие: add, list, remove или test");
    const auto named = std::ranges::find(kNotifyActions, words[0], &NotifyActionName::word);
    if (named == kNotifyActions.end()) {
        std::vector<std::string_view> known;
        for (const auto& a : kNotifyActions) known.push_back(a.word);
        return std::unexpected("неизвестное действие notify: " + in_quotes(words[0]) +
                               offer(words[0], known) + " (действия: add, list, remove, test)");
    }
    // Set before the checks that follow, which depend on it.
    call.notify = named->action;
    // settle lets these two options through for notify as a whole, because kOptions knows commands
    // and not actions; the finer rule has to stand here.
    if (call.notify != NotifyAction::add && (call.level || call.weekly))
        return std::unexpected(std::string("--level и --weekly — только для notify add"));
    switch (call.notify) {
        case NotifyAction::list:
            if (words.size() > 1) return std::unexpected("лишний аргумент: " + in_quotes(words[1]));
            return {};
        case NotifyAction::add:
            if (words.size() < 2)
                return std::unexpected(
                    "notify add нужен адрес: mailto://…, ntfys://…, gotify://…, tgram://…, "
                    "discord://… или json://…");
            if (words.size() > 2) return std::unexpected("лишний аргумент: " + in_quotes(words[2]));
            return {};
        case NotifyAction::remove:
        case NotifyAction::test: {
            if (words.size() < 2)
                return std::unexpected("notify " + std::string(named->word) +
                                       " нужен номер адреса (talmira-cli notify list)");
            if (words.size() > 2) return std::unexpected("лишний аргумент: " + in_quotes(words[2]));
            // The number is checked and then dropped; the invocation keeps the text, so whoever
            // uses it has to convert it again.
            auto n = whole_number(words[1]);
            // `!n` must come first, since there is no number to read in a failed result. Zero is
            // refused as well.
            if (!n || *n < 1)
                return std::unexpected("номер адреса должен быть целым числом больше нуля, а не " +
                                       in_quotes(words[1]));
            return {};
        }
    }
    // Reached only by a value outside the enumeration, as the cases above all return.
    return {};
}

// What the command does with its words, once every option is known.
std::expected<void, std::string> settle(Invocation& call, const std::vector<Given>& options) {
    // Rows of kOptions already met with a value. A flag is not entered: given twice, it merely
    // sets true again.
    std::vector<const OptionSpec*> seen;
    for (const auto& given : options) {
        const auto& spec = *given.spec;
        // Options are taken in the order they were typed, so of several wrong ones the first is
        // reported.
        if (!belongs(spec, call.command))
            return std::unexpected("параметр " + std::string(spec.word) + " не подходит команде " +
                                   std::string(word_of(call.command)));
        // A value given twice is a slip either way: neither is taken over the other.
        if (spec.takes_value && spec.option != Option::exclude) {
            // Comparing addresses works because parse_args takes `spec` from kOptions itself.
            // "--exclude" is left out of this check because its values add up to a list.
            if (std::ranges::find(seen, &spec) != seen.end())
                return std::unexpected("параметр " + std::string(spec.word) + " указан дважды");
            seen.push_back(&spec);
        }
        switch (spec.option) {
            case Option::db:
                // Catches "--db=" as well as an empty argument, such as an unset variable in
                // quotes in a script.
                if (given.value.empty()) return std::unexpected("у --db пустой путь к файлу");
                call.db = given.value;
                break;
            case Option::json:
                call.json = true;
                break;
            case Option::name:
                // A name of blanks alone becomes empty here and is not refused yet: add and edit
                // do that below, with a message of their own.
                call.name = std::string(trim_blanks(given.value));
                break;
            case Option::period: {
                auto period = schedule_from_exact_text(given.value);
                // Used for the hint alone; what is accepted is decided by
                // schedule_from_exact_text. A new period has to be added to this list and to the
                // message too.
                static constexpr std::array<std::string_view, 3> kPeriods{"daily", "weekly",
                                                                          "monthly"};
                if (!period)
                    return std::unexpected("период должен быть daily, weekly или monthly, а не " +
                                           in_quotes(given.value) + offer(given.value, kPeriods));
                call.period = *period;
                break;
            }
            case Option::limit: {
                auto n = whole_number(given.value);
                // Both ends are allowed: 1 and kMaxHistoryLimit pass, 0 does not. A text that is
                // no number gets the same message, which names the range.
                if (!n || *n < 1 || *n > kMaxHistoryLimit)
                    return std::unexpected("--limit должен быть числом от 1 до " +
                                           std::to_string(kMaxHistoryLimit) + ", а не " +
                                           in_quotes(given.value));
                call.limit = *n;
                break;
            }
            case Option::all:
                call.all = true;
                break;
            case Option::due:
                call.due = true;
                break;
            case Option::on_battery:
                call.on_battery = true;
                break;
            case Option::no_wait:
                call.no_wait = true;
                break;
            case Option::metrics:
                if (given.value.empty()) return std::unexpected("у --metrics пустой путь к файлу");
                call.metrics = given.value;
                break;
            case Option::dry_run:
                call.dry_run = true;
                break;
            case Option::path:
                if (given.value.empty()) return std::unexpected("у --path пустой путь к папке");
                call.path = given.value;
                break;
            case Option::exclude:
                // Trimming serves the test alone: a pattern with blanks around it is stored just
                // as it was typed.
                if (trim_blanks(given.value).empty())
                    return std::unexpected(
                        "у --exclude пустой шаблон — убрать все шаблоны: --no-exclude");
                call.exclude.push_back(given.value);
                break;
            case Option::exclude_from:
                if (given.value.empty())
                    return std::unexpected("у --exclude-from пустой путь к файлу");
                call.exclude_from = given.value;
                break;
            case Option::no_exclude:
                call.no_exclude = true;
                break;
            case Option::ping:
                // As with patterns, blanks around the address do not count for this test but stay
                // in the stored value.
                if (trim_blanks(given.value).empty())
                    return std::unexpected("у --ping пустой адрес — убрать адрес: --no-ping");
                call.ping = given.value;
                break;
            case Option::no_ping:
                call.no_ping = true;
                break;
            case Option::level: {
                const std::array<std::string_view, 3> levels{"problems", "warnings", "all"};
                // The comparison is exact, while the hint ignores case: "ALL" is refused and "all"
                // is offered.
                if (std::ranges::find(levels, given.value) == levels.end())
                    return std::unexpected("уровень должен быть problems, warnings или all, а не " +
                                           in_quotes(given.value) + offer(given.value, levels));
                call.level = given.value;
                break;
            }
            case Option::weekly:
                call.weekly = true;
                break;
            case Option::append_only: {
                const std::array<std::string_view, 2> answers{"yes", "no"};
                if (std::ranges::find(answers, given.value) == answers.end())
                    return std::unexpected("у --append-only ответ yes или no, а не " +
                                           in_quotes(given.value) + offer(given.value, answers));
                // Only the exact words "yes" and "no" get this far, so anything but "yes" means
                // no.
                call.append_only = given.value == "yes";
                break;
            }
            case Option::yes:
                call.yes = true;
                break;
            // parse_args has already answered these two before it calls settle; the cases are
            // there so that the switch names all options.
            case Option::help:
            case Option::version:
                break;
        }
    }

    const auto& words = call.targets;
    // For commands that take exactly one word. `what` completes the sentence "the command needs
    // …", and a surplus is reported by its first word.
    const auto one = [&](std::string_view what) -> std::expected<void, std::string> {
        if (words.empty())
            return std::unexpected("команде " + std::string(word_of(call.command)) + " нужен " +
                                   std::string(what));
        if (words.size() > 1) return std::unexpected("лишний аргумент: " + in_quotes(words[1]));
        return {};
    };
    switch (call.command) {
        case Command::list:
            if (!words.empty()) return std::unexpected("лишний аргумент: " + in_quotes(words[0]));
            return {};
        case Command::add:
            if (auto r = one("путь к папке"); !r) return r;
            // Covers a missing option and a name of blanks alone, which the loop above trimmed to
            // nothing.
            if (!call.name || call.name->empty())
                return std::unexpected("укажите название бэкапа: --name НАЗВАНИЕ");
            return {};
        case Command::edit: {
            if (auto r = one("бэкап: его id или название"); !r) return r;
            // Here a missing name is fine and leaves the name alone; a name that was given but is
            // blank is a mistake.
            if (call.name && call.name->empty()) return std::unexpected("у --name пустое название");
            // Patterns may come from the command line, from a file or from both; the two sources
            // do not exclude each other, but either one contradicts "--no-exclude".
            const bool patterns = !call.exclude.empty() || call.exclude_from;
            if (call.no_exclude && patterns)
                return std::unexpected(
                    "укажите что-то одно: --no-exclude или шаблоны (--exclude, --exclude-from)");
            if (call.ping && call.no_ping)
                return std::unexpected("укажите что-то одно: --ping или --no-ping");
            // An edit that changes nothing is refused. A new option for edit needs its own term in
            // this condition, or it would be turned down when given alone. "--db" and "--json" do
            // not count as changes.
            if (!call.name && !call.period && !call.path && !patterns && !call.no_exclude &&
                !call.ping && !call.no_ping && !call.append_only)
                return std::unexpected(
                    "укажите, что изменить: --name, --period, --path, --exclude, "
                    "--exclude-from, --no-exclude, --ping, --no-ping или --append-only");
            return {};
        }
        case Command::remove:
        case Command::history:
        case Command::verify:
        case Command::heal:
        case Command::ping_test:
            return one("бэкап: его id или название");
        case Command::accept:
            // The first word is the backup and those after it are files, so any number of words
            // from one up is right.
            if (words.empty())
                return std::unexpected("команде accept нужен бэкап: его id или название");
            return {};
        case Command::files: {
            // Makes sure that there is exactly one word before words[0] is read below.
            if (auto r = one("номер проверки (talmira-cli history)"); !r) return r;
            auto n = whole_number(words[0]);
            if (!n || *n < 1)
                return std::unexpected(
                    "номер проверки должен быть целым числом больше нуля, а "
                    "не " +
                    in_quotes(words[0]));
            return {};
        }
        case Command::check: {
            // Counts the ways of choosing backups, not the backups: "check A B" is one way, while
            // "check A --all" makes two and is refused.
            const int ways = (words.empty() ? 0 : 1) + (call.all ? 1 : 0) + (call.due ? 1 : 0);
            if (ways == 0)
                return std::unexpected("укажите бэкап (id или название), --all или --due");
            if (ways > 1) return std::unexpected("укажите что-то одно: бэкапы, --all или --due");
            // Named backups and --all are checked whatever the power: only the schedule waits.
            if (call.on_battery && !call.due)
                return std::unexpected(
                    "--on-battery — только вместе с --due: бэкапы по имени "
                    "и --all проверяются и от батареи");
            return {};
        }
        case Command::notify:
            // What the words mean depends on the action, so the number of them is checked there.
            return settle_notify(call);
        case Command::help:
        case Command::version:
            return {};
    }
    return {};
}

}  // namespace

// `args` must not hold the program's own name, since the first plain word is taken for the
// command. The returned invocation has passed all of settle's checks, except for help and version,
// which skip them.
std::expected<Invocation, std::string> parse_args(std::span<const std::string> args) {
    Invocation call;
    std::optional<Command> command;
    std::vector<Given> options;
    bool help = false;
    bool version = false;
    // Set by the first "--": what follows is a plain word even with a dash in front, which is how
    // a folder called "-old" can be named. A second "--" is then a word too.
    bool words_only = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!words_only && arg == "--") {
            words_only = true;
            continue;
        }
        // The one short option. It has no row in kOptions, so it must be caught before the lookup
        // below, which would refuse it.
        if (!words_only && arg == "-h") {
            help = true;
            continue;
        }
        // A lone "-" passes as a plain word. A negative number does not: "-3" is looked up as an
        // option unless "--" stands before it.
        if (!words_only && arg.starts_with("-") && arg.size() > 1) {
            std::string_view word = arg;
            std::optional<std::string> value;
            // Splits at the first "=", so the value may hold others: "--exclude=a=b" gives "a=b".
            // A word with a single dash is left whole and then refused as unknown.
            if (auto eq = word.find('='); eq != std::string_view::npos && word.starts_with("--")) {
                value = std::string(word.substr(eq + 1));
                word = word.substr(0, eq);
            }
            const OptionSpec* spec = nullptr;
            // Names must match in full, case included; a shortened option is not accepted, though
            // it may get a hint.
            for (const auto& o : kOptions)
                if (o.word == word) spec = &o;
            if (!spec) return std::unexpected(unknown_option(word, command, args.subspan(i + 1)));
            // A value that is present but empty, as in "--db=", counts as given, so the next
            // argument is not swallowed in its place.
            if (spec->takes_value && !value) {
                if (i + 1 >= args.size())
                    return std::unexpected("у параметра " + std::string(word) + " нет значения");
                // Takes the next argument whatever it looks like and steps past it: "--name
                // --json" sets the name to "--json" and does not turn on JSON.
                value = args[++i];
            }
            if (!spec->takes_value && value)
                return std::unexpected("параметр " + std::string(word) + " не принимает значения");
            // Merely noted here, so a wrong option or command anywhere in the line is still
            // refused before any help is shown.
            if (spec->option == Option::help) help = true;
            if (spec->option == Option::version) version = true;
            options.push_back({spec, value.value_or("")});
            continue;
        }
        // Words are looked up as commands until one is found; the later ones are its targets. This
        // holds after "--" too, so "-- list" still means the command list.
        if (!command) {
            for (const auto& c : kCommands)
                if (c.word == arg) command = c.command;
            if (!command) {
                std::vector<std::string_view> known;
                for (const auto& c : kCommands) known.push_back(c.word);
                const std::string near = offer(arg, known);
                // The hint ends in a question mark, so the pointer to the list begins a new
                // sentence after it; without a hint it follows a dash. "lst" gives "… — может
                // быть, list? Список команд: talmira-cli --help".
                return std::unexpected(
                    "неизвестная команда: " + in_quotes(arg) +
                    (near.empty() ? " — список команд" : near + " Список команд") +
                    ": talmira-cli --help");
            }
            continue;
        }
        call.targets.push_back(arg);
    }
    // Comes before the check for a command and before settle, so "--help" works alone and "check
    // --help" does not complain about a missing backup. It also wins over "--version". Options
    // given beside it are not applied.
    if (help) {
        call.command = Command::help;
        return call;
    }
    if (version) {
        call.command = Command::version;
        return call;
    }
    if (!command) return std::unexpected("не указана команда — список команд: talmira-cli --help");
    // Must be set before settle, which reads the command from the invocation.
    call.command = *command;
    if (auto settled = settle(call, options); !settled) return std::unexpected(settled.error());
    return call;
}

// Gives the known word that takes the fewest slips, or nothing when none is near enough. Its view
// points at the characters of `known`, which must outlive the result; the list that holds the
// views need not.
std::optional<std::string_view> nearest_word(std::string_view typed,
                                             std::span<const std::string_view> known) {
    // Only the typed word is folded, so the known ones have to be in lower case already. Working
    // on code points makes a wrong Cyrillic letter one slip, where its two bytes could count as
    // two.
    const std::u32string folded = code_points(fold_case(typed));
    // Leading dashes are not counted as letters, or a short option would seem longer than what was
    // really typed. For dashes alone the search gives npos, which min turns into the full length,
    // and the count is 0.
    const std::size_t letters =
        folded.size() - std::min(folded.find_first_not_of(U'-'), folded.size());
    std::optional<std::string_view> nearest;
    std::size_t fewest = 3;  // two slips at most
    for (const auto word : known) {
        const std::size_t slips = slips_between(folded, code_points(word));
        // The slips must also be fewer than the letters typed, or a very short word would match
        // nearly anything: "n" is one slip from "no" but has just one letter, so nothing is
        // offered. "-json" has four letters and one slip, and gets "--json". On a tie the earlier
        // word stays.
        if (slips < fewest && slips < letters) {
            nearest = word;
            fewest = slips;
        }
    }
    return nearest;
}

// The text is written by hand apart from the version, and nothing ties it to the tables above: a
// changed option, period, limit or exit code has to be changed here as well. The literal is raw,
// so its line breaks and column spacing are printed as they stand, and its first line continues
// the one begun with the version.
std::string help_text() {
    return std::string("talmira-cli ") + std::string(kVersion) +
           R"( — проверка бэкапов Тальмиры без окна: из терминала, скрипта или таймера.
Работает с той же базой, что и приложение, и никогда не проверяет один бэкап вдвоём с ним.

Использование:
  talmira-cli [--db ФАЙЛ] [--json] КОМАНДА [АРГУМЕНТЫ]

Команды:
  list                                   бэкапы и их последние итоги
  add ПАПКА --name НАЗВАНИЕ [--period daily|weekly|monthly] [--append-only yes|no]
                                         добавить бэкап (период по умолчанию daily)
  edit БЭКАП [--name НАЗВАНИЕ] [--period daily|weekly|monthly] [--path ПАПКА]
       [--exclude ШАБЛОН]… [--exclude-from ФАЙЛ] [--no-exclude]
       [--ping АДРЕС | --no-ping] [--append-only yes|no]
                                         изменить бэкап, как «Изменить» в приложении:
                                         отпечатки и история остаются
  remove БЭКАП [--yes]                   убрать бэкап вместе с историей проверок и отпечатками
                                         файлов (сами файлы остаются); на терминале
                                         спрашивает, иначе нужен --yes
  history БЭКАП [--limit N]              последние проверки (по умолчанию 20)
  files ПРОВЕРКА                         файлы, которые нашла проверка с этим номером
  check БЭКАП… | --all | --due [--on-battery]
                                         проверить, как это делает приложение; --due —
                                         только те, чей период прошёл; от батареи они ждут
                                         подключения к сети, если в «Настройках» не включено
                                         «Проверять и от батареи»
  verify БЭКАП                           полная проверка: прочитать каждый файл; прерванная
                                         продолжается с того места, где остановилась
  accept БЭКАП [ФАЙЛ…]                   принять текущее содержимое файлов, изменившихся без
                                         изменения даты, как верное (без ФАЙЛОВ — всех)
  heal БЭКАП [--dry-run]                 восстановить файлы, изменившиеся без изменения даты,
                                         из верных копий в других бэкапах (или в этом же под
                                         другим путём); повреждённые файлы откладываются в
                                         .talmira-damaged в папке бэкапа; --dry-run — только
                                         сказать, откуда, ничего не меняя
  notify add АДРЕС [--level problems|warnings|all] [--weekly]
                                         добавить адрес для уведомлений (почта, ntfy, Gotify,
                                         Telegram, Discord, JSON), как в «Настройках»
  notify list                            адреса для уведомлений (в тексте — только серверы)
  notify remove N                        убрать адрес с номером N
  notify test N                          отправить на адрес N проверочное сообщение
  ping-test БЭКАП                        отправить на адрес для отметок бэкапа проверочную
                                         отметку (успешную, с пометкой, что это проба) и
                                         сказать, что ответил сервер
БЭКАП — id или название из talmira-cli list; заглавные и строчные буквы в названии
не различаются, если так подходит только один бэкап.

Параметры:
  --db ФАЙЛ        другая база вместо базы приложения
  --json           записи в JSON (один документ на стандартный вывод)
  --no-wait        (check, verify) если бэкап сейчас проверяет другая программа, не ждать,
                   а сразу выйти с кодом 75
  --on-battery     (check --due) проверять и от батареи: без него бэкапы, чей период прошёл,
                   ждут подключения к сети (строка «Ждёт подключения к сети», код выхода 0)
  --metrics ФАЙЛ   (check, verify) после проверки записать метрики всех бэкапов для
                   Prometheus (textfile collector)
  --dry-run        (heal) сказать, что и откуда восстановилось бы, ничего не трогая
  --path ПАПКА     (edit) новое место папки бэкапа (диск под другой буквой, другая точка
                   монтирования); относительный путь — от текущей папки
  --exclude ШАБЛОН (edit) не проверять файлы по шаблону, как «Не проверять файлы» в
                   приложении; можно повторять; шаблоны заменяют прежний список
  --exclude-from ФАЙЛ
                   (edit) шаблоны из файла, по одному в строке; пустые строки и строки,
                   которые начинаются с #, пропускаются
  --no-exclude     (edit) проверять все файлы: убрать все шаблоны
  --ping АДРЕС     (edit) адрес для отметок (healthchecks.io, Uptime Kuma); в выводе
                   виден только сервер адреса
  --no-ping        (edit) убрать адрес для отметок
  --append-only yes|no
                   (add, edit) файлы в этом бэкапе только добавляются: любой изменившийся
                   файл — проблема, даже если его дата тоже изменилась (по умолчанию no)
  --yes            (remove) убрать без вопроса: так из скрипта или таймера
  --level УРОВЕНЬ  (notify add) о чём сообщать: problems — только о проблемах, warnings — о
                   проблемах и предупреждениях (по умолчанию), all — о каждой проверке
  --weekly         (notify add) ещё и сводка по всем бэкапам раз в неделю
  -h, --help       эта справка
  --version        версия

На терминале ход проверки виден в строке на стандартном выводе ошибок; Ctrl-C
останавливает проверку, как кнопка «Остановить»: ничего не записывается. Пока идёт проверка,
компьютер не уходит в сон (logind в Linux, SetThreadExecutionState в Windows).

Адреса для уведомлений:
  mailto://[ЛОГИН:ПАРОЛЬ@]СЕРВЕР[:ПОРТ]?from=ОТ&to=КОМУ[,КОМУ…]   почта (STARTTLS, если
                   сервер предлагает; пароль — только по защищённому соединению, если не
                   добавить &tls=no); mailtos://… — TLS сразу (порт 465)
  ntfy://[ЛОГИН:ПАРОЛЬ@]СЕРВЕР[:ПОРТ]/ТЕМА, ntfys://…             ntfy (ntfys://ntfy.sh/ТЕМА)
  gotify://СЕРВЕР[:ПОРТ]/ТОКЕН, gotifys://…                      Gotify
  tgram://ТОКЕН_БОТА/ЧАТ                                         Telegram
  discord://ID_ВЕБХУКА/ТОКЕН_ВЕБХУКА                             Discord
  json://СЕРВЕР[:ПОРТ]/ПУТЬ, jsons://…                           POST с JSON
check и verify сообщают туда об итогах, как приложение; программа ждёт доставки после
работы не дольше 15 секунд, неудача видна на стандартном выводе ошибок и кода выхода не
меняет.

Отметки: check, verify, heal и accept сообщают адресу для отметок бэкапа о начале и итоге,
как приложение. Недоставленные отметки программа ждёт после работы не дольше 15 секунд;
неудача доставки видна на стандартном выводе ошибок и кода выхода не меняет.

Коды выхода:
  0    всё в порядке
  1    стоит проверить: бэкап перестал обновляться, пропали файлы, файлы не читаются
  2    проблема: содержимое изменилось без изменения даты или диск не отдал файлы
  3    проверка не состоялась: папка недоступна или не отвечает, ошибка базы данных,
       метрики не записаны
  64   неверный вызов: неизвестная команда или параметр, бэкап, проверка или файл
       не найдены
  75   бэкап сейчас проверяет другая программа (с --no-wait)
  130  остановлено (Ctrl-C, SIGTERM)
Из нескольких бэкапов код выхода — самый тревожный: 2, затем 3, 75, 1, 0.
У ping-test: 0 — отметка доставлена, 3 — нет.
У heal: 0 — повреждённых файлов не осталось, 2 — у какого-то файла нет верной копии,
3 — какой-то файл не удалось восстановить (папка не пишется, диск полон, файл занят).
)";
}

}  // namespace talmira::cli
