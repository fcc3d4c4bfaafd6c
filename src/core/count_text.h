#pragma once
// Counts as the texts of this program write them: digits in groups of three from four digits
// up, a no-break space between the groups ("950", "1 234", "100 000"), as the window and the
// progress line write them too; and a count with its Russian noun, which takes one of three
// forms after a number: "1 секунду", "3 секунды", "11 секунд". The fixed texts of a check
// ("Всё в порядке: 1200 файлов, …") keep their plain numbers and are not made here.
#include <string>
#include <string_view>

namespace talmira {

// Between digit groups and before a unit: a figure never wraps apart.
inline constexpr std::string_view kNoBreakSpace = "\u00a0";

inline std::string digits_text(long long n) {
    const std::string digits = std::to_string(n < 0 ? -n : n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += kNoBreakSpace;
        out += digits[i];
    }
    return n < 0 ? "-" + out : out;
}

// The form of the noun after `n`: `one` for 1, 21, 101…, `few` for 2–4, 22–24…, `many` for the
// rest and for 11–14.
inline std::string_view count_noun(long long n, std::string_view one, std::string_view few,
                                   std::string_view many) {
    const long long tens = n % 100;
    const long long ones = n % 10;
    return (tens >= 11 && tens <= 14) ? many
           : ones == 1                ? one
           : (ones >= 2 && ones <= 4) ? few
                                      : many;
}

inline std::string count_text(long long n, std::string_view one, std::string_view few,
                              std::string_view many) {
    return digits_text(n) + " " + std::string(count_noun(n, one, few, many));
}

// After "из" the noun is genitive: singular only after a number ending in one but not eleven
// ("из 21 файла", "из 11 файлов").
inline std::string of_count_text(long long n, std::string_view one, std::string_view many) {
    return digits_text(n) + " " + std::string(n % 10 == 1 && n % 100 != 11 ? one : many);
}

}  // namespace talmira
