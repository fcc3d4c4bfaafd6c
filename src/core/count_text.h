#pragma once
// A count with its Russian noun, which takes one of three forms after a number: "1 секунду",
// "3 секунды", "11 секунд".
#include <string>
#include <string_view>

namespace talmira {

inline std::string count_text(long long n, std::string_view one, std::string_view few,
                              std::string_view many) {
    const long long tens = n % 100;
    const long long ones = n % 10;
    const std::string_view word = (tens >= 11 && tens <= 14) ? many
                                  : ones == 1                ? one
                                  : (ones >= 2 && ones <= 4) ? few
                                                             : many;
    return std::to_string(n) + " " + std::string(word);
}

}  // namespace talmira
