#pragma once
// Why an answer, or no answer, is not a delivery, in the line the user reads ("сервер
// ответил кодом 404", "сервер не ответил за 10 секунд"), and whether another try may do
// better. The same words for a ping and for an alert of any kind.
#include <chrono>
#include <expected>

#include "core/delivery_lanes.h"
#include "core/http_client.h"

namespace talmira {

// A 2xx is a delivery; a redirect left (http_client follows what it may), a 4xx or a fault
// of the connection is not. The server not reached, a 5xx, 408 or 429 may pass.
TryOutcome judge_http_answer(const std::expected<HttpReply, HttpError>& answer,
                             std::chrono::milliseconds timeout);

// A mail the server took is a delivery. A login refused, TLS missing where it must be, or a
// refusal of the sender or a recipient (5xx) will be so again; a 4xx and the server not
// reached may pass.
TryOutcome judge_mail_answer(const std::expected<int, HttpError>& answer,
                             std::chrono::milliseconds timeout);

}  // namespace talmira
