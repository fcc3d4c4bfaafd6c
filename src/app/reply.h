#pragma once
// How an answer to the page travels: a JSON value or a one-line error text, handed to a
// callback that may be called from any thread, exactly once.
#include <exception>
#include <expected>
#include <functional>
#include <string>

#include "core/commands.h"
#include "core/wire.h"

namespace talmira::app {

using Result = std::expected<Json, std::string>;
using Reply = std::function<void(Result)>;

// Runs `body`, turning an escaping exception into an error text: no exception may cross a
// slot or leave a thread.
template <class F>
Result guarded(F&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        return std::unexpected(program_fault_text(e.what()));
    } catch (...) {
        return std::unexpected(program_fault_text("unknown exception"));
    }
}

}  // namespace talmira::app
