/*
 * Puts a JSON message behind its length for sending, and cuts received bytes back into messages.
 * Bytes are appended as they arrive and next() is called until it gives none, which means that
 * more bytes are needed or, with error() set, that reading has ended for good.
 */
#include "app/window_wire.h"

#include <QtEndian>

namespace talmira::app {

QByteArray window_frame(const Json& message) {
    const std::string text = dump_compact(message);
    QByteArray frame(4, '\0');
    qToBigEndian(static_cast<quint32>(text.size()), frame.data());
    frame.append(text.data(), static_cast<qsizetype>(text.size()));
    return frame;
}

std::optional<Json> WindowFrames::next() {
    if (error_ || buffer_.size() < 4) return std::nullopt;
    const quint32 length = qFromBigEndian<quint32>(buffer_.constData());
    if (length > static_cast<quint32>(kMaxWindowMessage)) {
        error_ = "a message of " + std::to_string(length) + " bytes, at most " +
                 std::to_string(kMaxWindowMessage);
        return std::nullopt;
    }
    // A message that has only partly arrived stays buffered: with a length of 10, nothing is taken
    // until 14 bytes are there.
    if (buffer_.size() - 4 < static_cast<qsizetype>(length)) return std::nullopt;
    auto message = parse_json_strict(
        std::string_view(buffer_.constData() + 4, static_cast<std::size_t>(length)));
    if (!message || !message->is_object() || !message->contains("op") ||
        !(*message)["op"].is_string()) {
        error_ = message ? std::string("a message without its op") : message.error();
        return std::nullopt;
    }
    buffer_.remove(0, 4 + static_cast<qsizetype>(length));
    return std::move(*message);
}

}  // namespace talmira::app
