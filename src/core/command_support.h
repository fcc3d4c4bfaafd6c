#pragma once
// What the command bodies share: the lock taken for their statements, and how a failure of
// the database or a refusal of the user's input is answered.
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/db.h"
#include "core/reason.h"

namespace talmira {

// Put before the database engine's own message when a command's statement fails.
inline constexpr std::string_view kDatabaseFailureLeadIn = "Ошибка базы данных: ";

// A statement of a command failed: the engine's message, which the user cannot act on alone.
inline std::unexpected<Failure> store_failure(std::string_view engine_message) {
    return std::unexpected(Failure{
        Reason::store_failed, std::string(kDatabaseFailureLeadIn) + std::string(engine_message)});
}

// What the user typed is refused, in their words.
inline std::unexpected<Failure> refused(Reason reason, std::string message) {
    return std::unexpected(Failure{reason, std::move(message)});
}

template <class F>
auto with_lock(Db& db, F&& body) -> std::invoke_result_t<F&, const Db::Guard&> {
    auto guard = db.lock();
    if (!guard)
        return std::unexpected(Failure{Reason::internal_fault, std::string(kPoisonedLockMessage)});
    return body(*guard);
}

}  // namespace talmira
