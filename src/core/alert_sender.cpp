/*
 * Chooses which stored addresses hear of a check, a test or a weekly summary, and delivers to them
 * by HTTP or mail. tell and send_due_summaries read the database under its lock, release it, and
 * queue one job per address through post. A job parses the address, tries to deliver, and records
 * the result with note, which also reports it to the delivered_ callback. Once lanes_ is closing,
 * transfers are cancelled and an unfinished job records nothing.
 */
#include "core/alert_sender.h"

#include <variant>

#include "core/count_text.h"
#include "core/delivery_failure.h"
#include "core/mail_client.h"
#include "core/verification_store.h"
#include "platform/machine_name.h"

namespace talmira {
namespace {

// A week of checks of many backups to a dead server is old news past this.
constexpr std::size_t kMostWaiting = 32;
// No address's lane can have this name, so a test is not queued behind an address's own
// deliveries.
const std::string kTestLane = "test";

std::string lane_of(std::int64_t id) {
    return "address-" + std::to_string(id);
}

// The line a summary gives a backup's coverage, as the card says it.
std::string coverage_line(const Coverage& c) {
    // Missing fingerprints come before the reread date: with 95 of 120 files the line is
    // «Отпечатки есть у 95 из 120 файлов». When the number of files is unknown, neither line is
    // given.
    if (c.files && c.fingerprinted < *c.files)
        return "Отпечатки есть у " + digits_text(c.fingerprinted) + " из " +
               of_count_text(*c.files, "файла", "файлов");
    const auto since = c.reread_since ? parse_stored_time(*c.reread_since) : std::nullopt;
    if (since && c.files) return "Всё содержимое перечитано с " + format_date_dmy(*since);
    // summary_text leaves the coverage out when it is empty.
    return {};
}

}  // namespace

std::string alert_failure_text(std::string_view host, std::string_view reason) {
    return "Уведомление для " + std::string(host) + " не доставлено: " + std::string(reason);
}

std::optional<AlertFinding> finding_of(const Backup& backup, const CheckOutcome* outcome,
                                       std::string_view failure) {
    AlertFinding f{.backup_id = backup.id, .backup_name = backup.name};
    // No outcome means the check could not be stored: `failure`, used only here, becomes the
    // message, and check_id stays 0, so the text offers no `files` command.
    if (!outcome) {
        f.status = CheckStatus::error;
        f.reasons = {Reason::store_failed};
        f.message = std::string(failure);
        f.finished_at = now_rfc3339();
        return f;
    }
    // Entries of another kind are not a check's end, so there is nothing to tell.
    if (outcome->run.kind != EntryKind::check) return std::nullopt;
    f.status = outcome->run.status;
    f.reasons = outcome->run.reasons;
    f.message = outcome->run.message;
    f.changed = outcome->changed_files;
    f.missing = outcome->missing_files;
    f.unreadable = outcome->unreadable_files;
    f.check_id = outcome->run.id;
    f.finished_at = outcome->run.finished_at;
    return f;
}

AlertSender::AlertSender(Db& db, AlertSenderOptions options, Delivered delivered)
    : db_(db),
      options_(std::move(options)),
      delivered_(std::move(delivered)),
      lanes_(kMostWaiting) {
    // A name given in the options wins; the system's is asked for only when there is none.
    if (options_.machine.empty()) options_.machine = platform::machine_name();
    // The callback holds `this`, so the sender must stay at one address for as long as a transfer
    // may run.
    options_.http.cancelled = [this] { return lanes_.closing(); };
}

// The time comes from options_.now, not straight from the system clock. tell and the summaries
// stamp it before queueing, so a late retry still shows when the news was made.
AlertNews AlertSender::news(AlertNews::Kind kind) const {
    return AlertNews{
        .kind = kind, .machine = options_.machine, .sent_at = format_rfc3339(options_.now())};
}

void AlertSender::tell(const AlertFinding& finding) {
    std::vector<AlertTarget> targets;
    {
        // The guard lives only in this block: the targets are moved out and the lock is gone
        // before anything is queued. If the lock or the load fails, nobody is told.
        auto guard = db_.lock();
        if (!guard) return;
        auto loaded = load_alert_targets(*guard);
        if (!loaded) return;
        targets = std::move(*loaded);
    }
    for (const auto& target : targets) {
        if (!alert_wanted(target.level, finding.status)) continue;
        AlertNews n = news(AlertNews::Kind::finding);
        n.finding = finding;
        post(target, std::move(n));
    }
}

void AlertSender::post(const AlertTarget& target, AlertNews n) {
    // The job runs after the caller has returned, so it owns copies of the target and the news.
    lanes_.post(lane_of(target.id), [this, target, n = std::move(n)] {
        const auto address = parse_alert_address(target.url);
        // A stored url that does not parse ends the job, with nothing sent and nothing noted.
        if (!address) return;
        const auto failure = deliver_with_tries(
            [&] {
                Sent sent = deliver_once(*address, n);
                return TryOutcome{std::move(sent.failure), sent.try_again};
            },
            options_.pauses, lanes_);
        // A delivery cut short by closing says nothing about the address, so it must not be
        // recorded as a failure.
        if (lanes_.closing()) return;
        note(target, failure ? std::optional(alert_failure_text(alert_host(*address), *failure))
                             : std::nullopt);
    });
}

AlertSender::Sent AlertSender::deliver_once(const AlertAddress& address, const AlertNews& n) {
    // Built anew for each try: a repeated mail gets a fresh Message-ID, while its Date stays that
    // of the news.
    const AlertDispatch dispatch = alert_dispatch(address, n);
    if (const auto* http = std::get_if<HttpDispatch>(&dispatch)) {
        const auto answer = http_send(HttpRequest{.method = http->method,
                                                  .url = http->url,
                                                  .body = http->body,
                                                  .content_type = http->content_type,
                                                  .headers = http->headers,
                                                  .user = http->user,
                                                  .password = http->password},
                                      options_.http);
        const TryOutcome judged = judge_http_answer(answer, options_.http.timeout);
        // Status 0 stands for no answer at all.
        return {judged.failure, judged.try_again, answer ? answer->status : 0};
    }
    const auto& mail = std::get<MailDispatch>(dispatch);
    // The same options as for HTTP, so the timeout and the cancelling on close hold for mail as
    // well.
    const auto answer = mail_send(MailRequest{.url = mail.url,
                                              .from = mail.from,
                                              .to = mail.to,
                                              .message = mail.message,
                                              .user = mail.user,
                                              .password = mail.password,
                                              .require_tls = mail.require_tls},
                                  options_.http);
    const TryOutcome judged = judge_mail_answer(answer, options_.http.timeout);
    return {judged.failure, judged.try_again, answer ? *answer : 0};
}

void AlertSender::note(const AlertTarget& target, const std::optional<std::string>& failure) {
    bool noted = false;
    if (auto guard = db_.lock()) {
        // The url goes along with the id because the address may have been edited or removed since
        // the job took its copy.
        auto changed = note_alert_result(*guard, target.id, target.url, failure);
        noted = changed && *changed;
    }
    // Called after the guard is released, so the callback may take the database lock itself. It
    // hears of every result that reaches note, with `noted` false when nothing was recorded.
    if (delivered_) delivered_(failure, noted);
}

void AlertSender::test(std::int64_t id, std::function<void(PingTestResult)> done) {
    std::optional<AlertTarget> target;
    if (auto guard = db_.lock()) {
        auto loaded = load_alert_target(*guard, id);
        if (loaded) target = std::move(*loaded);
    }
    // An unknown id and a failed read end alike, and `done` is called at once, before test
    // returns; otherwise it is called from the job.
    if (!target) {
        done({false, "Адрес уведомлений не найден — возможно, его уже убрали"});
        return;
    }
    lanes_.post(kTestLane, [this, target = *target, done = std::move(done)] {
        const auto address = parse_alert_address(target.url);
        if (!address) {
            done({false, address.error()});
            return;
        }
        // One try: the user waits for the answer.
        const Sent sent = deliver_once(*address, news(AlertNews::Kind::test));
        // On closing, `done` is not called, so a caller must not count on an answer.
        if (lanes_.closing()) return;
        const std::string host = alert_host(*address);
        // A test of the stored address is a delivery like another: the record follows it.
        note(target,
             sent.failure ? std::optional(alert_failure_text(host, *sent.failure)) : std::nullopt);
        // The result is recorded before `done` runs, so whoever then reads the address already
        // sees it.
        if (sent.failure)
            done({false, "Сообщение для " + host + " не доставлено: " + *sent.failure});
        else
            done({true,
                  (address->service == AlertService::mail ? "Проверочное письмо принято: "
                                                          : "Проверочное сообщение доставлено: ") +
                      host + " ответил " + std::to_string(sent.status)});
    });
}

void AlertSender::send_due_summaries() {
    std::vector<std::pair<AlertTarget, AlertNews>> due;
    {
        auto guard = db_.lock();
        if (!guard) return;
        auto targets = load_alert_targets(*guard);
        if (!targets) return;
        const std::string now = format_rfc3339(options_.now());
        std::optional<AlertNews> summary;
        for (const auto& target : *targets) {
            // The week is claimed under the lock, before anything is queued, so a second call
            // cannot send the same summary. A delivery that fails later does not undo the claim.
            auto claimed = claim_weekly_summary(*guard, target, now);
            if (!claimed || !*claimed) continue;
            // Built once, for the first address that is due, and copied to the others; when none
            // is due, the backups are not read at all.
            if (!summary) {
                summary = news(AlertNews::Kind::summary);
                auto backups = load_backups(*guard);
                if (!backups) return;
                for (const auto& b : *backups) {
                    // Coverage that fails to load only leaves its line empty; the backup stays in
                    // the summary.
                    auto coverage = load_coverage(*guard, b.id);
                    summary->backups.push_back(
                        BackupStanding{.name = b.name,
                                       .status = b.last_status,
                                       .message = b.last_message.value_or(""),
                                       .last_check_at = b.last_check_at.value_or(""),
                                       .coverage = coverage ? coverage_line(*coverage) : ""});
                }
            }
            due.emplace_back(target, *summary);
        }
    }
    // Queued outside the block above, so the database lock is no longer held.
    for (auto& [target, n] : due) post(target, std::move(n));
}

}  // namespace talmira
