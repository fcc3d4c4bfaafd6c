/*
 * Turns the result of an HTTP request or a mail delivery into a TryOutcome: a message for people
 * and a flag telling whether the failure may pass by itself. Both judges return an empty outcome
 * on success and share connection_fault for an HttpError; only the HTTP one also has to judge the
 * status of an answer that did arrive.
 */
#include "core/delivery_failure.h"

#include <algorithm>
#include <string>

#include "core/count_text.h"

namespace talmira {
namespace {

constexpr std::string_view kRedirected =
    "сервер перенаправил запрос на адрес, куда Тальмира его не отправляет";

std::string seconds_text(std::chrono::milliseconds d) {
    // Rounds to the nearest second, but never below one: 1499 ms gives 1, 1500 ms gives 2, and 200
    // ms gives 1 instead of 0.
    const auto s = std::max<long long>(1, (d.count() + 500) / 1000);
    return count_text(s, "секунду", "секунды", "секунд");
}

// The faults of a connection, whatever went over it.
TryOutcome connection_fault(const HttpError& error, std::chrono::milliseconds timeout) {
    switch (error.fault) {
        case HttpFault::redirect:
            return {std::string(kRedirected), false};
        case HttpFault::timed_out:
            // The text names the limit passed in, so it is true only if the request ran with the
            // same timeout.
            return {"сервер не ответил за " + seconds_text(timeout), true};
        case HttpFault::host_not_found:
            return {"сервер не найден", true};
        case HttpFault::refused:
            return {"сервер не принимает соединения", true};
        case HttpFault::tls:
            return {"не удалось установить защищённое соединение", false};
        case HttpFault::tls_unavailable:
            return {
                "сервер не предлагает защищённое соединение, а без него Тальмира пароль не "
                "отправляет",
                false};
        case HttpFault::login_denied:
            return {"сервер не принял логин или пароль", false};
        case HttpFault::refused_by_server:
            // In mail replies 4xx is a temporary refusal and 5xx a permanent one, the reverse of
            // the HTTP rule below: 451 may pass, 550 does not.
            return {"сервер отказал с кодом " + std::to_string(error.status),
                    error.status >= 400 && error.status <= 499};
        case HttpFault::cancelled:
            return {"отправка прервана", false};
        case HttpFault::other:
            break;
    }
    return {"не удалось соединиться с сервером", true};
}

}  // namespace

TryOutcome judge_http_answer(const std::expected<HttpReply, HttpError>& answer,
                             std::chrono::milliseconds timeout) {
    if (!answer) return connection_fault(answer.error(), timeout);
    const int status = answer->status;
    if (status >= 200 && status <= 299) return {};
    if (status >= 300 && status <= 399) return {std::string(kRedirected), false};
    // Server errors pass, and so do two of the 4xx codes, request timeout and too many requests:
    // 503 and 429 give true, 404 gives false.
    const bool passing = status >= 500 || status == 408 || status == 429;
    return {"сервер ответил кодом " + std::to_string(status), passing};
}

TryOutcome judge_mail_answer(const std::expected<int, HttpError>& answer,
                             std::chrono::milliseconds timeout) {
    if (answer) return {};
    return connection_fault(answer.error(), timeout);
}

}  // namespace talmira
