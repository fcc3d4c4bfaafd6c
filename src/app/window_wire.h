#pragma once
// What the app and its window process say to each other over their local socket: messages,
// each a JSON object behind its length (four bytes, big-endian). The window process speaks
// first, with the token it was started with; until then the app reads nothing else from it.
//
//   window → app   {"op":"hello","token":T}  {"op":"call","id":N,"name":S,"args":S}
//                  {"op":"shown"}  {"op":"hidden"}
//   app → window   {"op":"reply","id":N,"ok":B,"json":S}  {"op":"event","name":S,"payload":S}
//                  {"op":"show"}  {"op":"minimise"}
//
// The app ends the window process by closing the connection; a window process whose app has
// gone (closed or crashed) ends too.
#include <QByteArray>
#include <optional>
#include <string>

#include "core/wire.h"

namespace talmira::app {

// No message needs more: the page's own calls are at most 1 MiB, and the largest answer (a
// check's list of files) is well below this. A longer one means the peer is broken.
inline constexpr qsizetype kMaxWindowMessage = 64 << 20;

// How the app tells its window process where to connect and who it is: the server's name as
// the one argument after kWindowServerOption, the token in the environment (so no other
// user can read it off the process list); the window process clears the variable at once.
inline constexpr char kWindowServerOption[] = "--server";
inline constexpr char kWindowTokenVariable[] = "TALMIRA_WINDOW_TOKEN";

QByteArray window_frame(const Json& message);

// Takes whole messages off the front of `buffer`. `error` is set, and nothing taken, when the
// stream can no longer be read: a length beyond kMaxWindowMessage or a message that is not a
// JSON object with a string "op".
class WindowFrames {
  public:
    void append(const QByteArray& bytes) { buffer_.append(bytes); }
    std::optional<Json> next();
    const std::optional<std::string>& error() const { return error_; }

  private:
    QByteArray buffer_;
    std::optional<std::string> error_;
};

}  // namespace talmira::app
