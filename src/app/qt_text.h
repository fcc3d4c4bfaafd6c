#pragma once
// Conversions between the core's UTF-8 std::string and QString.
#include <QString>
#include <string>
#include <string_view>

namespace talmira::app {

inline QString qtext(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

inline std::string utf8(const QString& s) {
    const QByteArray bytes = s.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace talmira::app
