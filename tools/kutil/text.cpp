/*
 * Turns dates, times of day, integers, doubles and scaled decimals into numbers and back, with no
 * state kept between calls. Dates and times travel as packed decimal integers, so parsing splits
 * them by division and remainder to check each part. Digits are tested before conversion wherever
 * a sign or an empty part would otherwise slip through. Formatting reverses the packing and
 * scaling, and the text echoed in messages goes through KUtil::QuoteText.
 */
#include "text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "voKUtil/Records.h"

namespace kutil {
namespace {

// Empty text is false, and callers lean on that: it is how ParseTimeOfDay refuses "093000." and
// ParseFixed refuses ".5".
bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

// Splits by position without checking: 20240229 gives 2024, 2 and 29, while 20230229 gives a date
// whose ok() is false.
std::chrono::year_month_day CivilDate(std::uint32_t yyyymmdd) {
  return std::chrono::year_month_day{std::chrono::year(static_cast<int>(yyyymmdd / 10000)),
                                     std::chrono::month(yyyymmdd / 100 % 100),
                                     std::chrono::day(yyyymmdd % 100)};
}

std::uint32_t DateNumber(std::chrono::year_month_day date) {
  return static_cast<std::uint32_t>(static_cast<int>(date.year()) * 10000 +
                                    static_cast<int>(static_cast<unsigned>(date.month())) * 100 +
                                    static_cast<int>(static_cast<unsigned>(date.day())));
}

std::optional<std::uint32_t> ParseDate(std::string_view text) {
  if (text.size() != 8 || !AllDigits(text)) return std::nullopt;
  // Eight digits fit in 32 bits, so this conversion cannot fail and its result needs no test.
  std::uint32_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value < kFirstDate || !CivilDate(value).ok()) return std::nullopt;
  return value;
}

std::string FormatDate(std::uint32_t yyyymmdd) {
  char text[16];
  std::snprintf(text, sizeof text, "%08u", yyyymmdd);
  return text;
}

bool IsAmbiguousTime(std::string_view text) {
  return (text.size() == 3 || text.size() == 4) && AllDigits(text);
}

std::optional<std::uint32_t> ParseTimeOfDay(std::string_view text) {
  // The fraction goes before the length tests below, so "0930.5" is refused as ambiguous just as
  // "0930" is.
  if (const auto point = text.find('.'); point != std::string_view::npos) {
    if (!AllDigits(text.substr(point + 1))) return std::nullopt;
    text = text.substr(0, point);  // whole seconds only: the fraction is dropped
  }
  std::uint32_t hours = 0;
  std::uint32_t minutes = 0;
  std::uint32_t seconds = 0;
  auto number = [](std::string_view digits, std::uint32_t& value) {
    return AllDigits(digits) &&
           std::from_chars(digits.data(), digits.data() + digits.size(), value).ec == std::errc();
  };
  if (text.find(':') != std::string_view::npos) {
    // h:mm:ss or hh:mm:ss
    const auto first = text.find(':');
    const auto second = text.find(':', first + 1);
    // The first colon fixes every other position: "9:30:00" has it at 1, so the second must be at
    // 4 and the length 7. A missing second colon is npos and fails the same comparison, which
    // keeps the substr calls after it in range.
    if (first == 0 || first > 2 || second != first + 3 || text.size() != second + 3 ||
        !number(text.substr(0, first), hours) || !number(text.substr(first + 1, 2), minutes) ||
        !number(text.substr(second + 1), seconds)) {
      return std::nullopt;
    }
  } else {
    std::uint32_t value = 0;
    // Up to six digits are read as one number, so missing leading zeros do no harm: "93000" splits
    // into 9, 30 and 0, and "5" into 0, 0 and 5.
    if (text.size() > 6 || IsAmbiguousTime(text) || !number(text, value)) return std::nullopt;
    hours = value / 10000;
    minutes = value / 100 % 100;
    seconds = value % 100;
  }
  if (hours > 23 || minutes > 59 || seconds > 59) return std::nullopt;
  return hours * 10000 + minutes * 100 + seconds;
}

std::optional<std::int64_t> ParseInteger(std::string_view text, std::int64_t lowest,
                                         std::int64_t highest) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The whole text must be consumed, so "12x" and "12 " fail, as do empty text, a leading plus and
  // a value beyond 64 bits.
  if (ec != std::errc() || ptr != end || value < lowest || value > highest) return std::nullopt;
  return value;
}

std::optional<double> ParseNumber(std::string_view text) {
  // from_chars also takes "inf", "nan" and hexadecimal forms; a bar field
  // is a plain decimal number, so anything else is refused up front.
  for (char c : text) {
    // The plus is let through for exponents such as "1e+5"; from_chars still refuses it at the
    // front.
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == 'e' || c == 'E' || c == '+')) {
      return std::nullopt;
    }
  }
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<std::int64_t> ParseFixed(std::string_view text, int decimals) {
  bool negative = false;
  // The sign is held apart because the whole part of "-0.5" is 0 and could not carry it.
  if (!text.empty() && text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  std::string_view whole = text;
  std::string_view fraction;
  if (const auto point = text.find('.'); point != std::string_view::npos) {
    whole = text.substr(0, point);
    fraction = text.substr(point + 1);
    if (fraction.empty() || !AllDigits(fraction)) return std::nullopt;
  }
  // At most 12 digits keeps the conversion below from overflowing.
  if (!AllDigits(whole) || whole.size() > 12) return std::nullopt;
  // Extra places are refused, not rounded, even when they are zeros: "10.500" fails with two
  // decimals.
  if (static_cast<int>(fraction.size()) > decimals) return std::nullopt;
  std::int64_t units = 0;
  std::from_chars(whole.data(), whole.data() + whole.size(), units);
  for (int i = 0; i < decimals; ++i) {
    const int digit = i < static_cast<int>(fraction.size()) ? fraction[i] - '0' : 0;
    // Tested before multiplying, since signed overflow is undefined. With "10.5" and two decimals,
    // units goes 10, 105, 1050, the missing digit counting as 0.
    if (units > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
    units = units * 10 + digit;
  }
  return negative ? -units : units;
}

// Trailing zeros count, so "10.50" gives 2. The text must have no exponent, whose characters would
// be counted too.
int DecimalsOf(std::string_view text) {
  const auto point = text.find('.');
  return point == std::string_view::npos ? 0 : static_cast<int>(text.size() - point - 1);
}

std::string FormatNumber(double value, int decimals) {
  if (value == KUtil::InvalidDoubleValue) return std::string();
  if (!std::isfinite(value)) throw OutputError("a value to write is not a finite number");
  // The largest double has 309 digits before the point; 400 leaves room
  // for the sign, the point and up to 80 fixed decimals.
  char buffer[400];
  const auto [ptr, ec] =
      decimals < 0 ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                   : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                                   decimals);
  // Reached when a large `decimals` needs more room than the buffer has; the call fails instead of
  // writing a shortened number.
  if (ec != std::errc()) throw OutputError("a value to write does not fit its text");
  return std::string(buffer, ptr);
}

std::string FormatTime(std::uint32_t timeOfDay) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%06u", static_cast<unsigned>(timeOfDay));
  return buffer;
}

// Cuts by position, so it relies on a value of at most six digits.
std::string FormatClock(std::uint32_t timeOfDay) {
  const std::string hhmmss = FormatTime(timeOfDay);
  return hhmmss.substr(0, 2) + ":" + hhmmss.substr(2, 2) + ":" + hhmmss.substr(4, 2);
}

std::string FormatFixed(std::int64_t units, int decimals) {
  if (decimals <= 0) return std::to_string(units);
  const bool negative = units < 0;
  // Widened so that the magnitude of the lowest int64 still fits.
  unsigned long long magnitude = negative ? 0ull - static_cast<unsigned long long>(units)
                                          : static_cast<unsigned long long>(units);
  std::string digits = std::to_string(magnitude);
  // Pads until one digit stands before the point: 5 with two decimals becomes "005", then "0.05".
  // The sign is added last, so the zeros never land in front of it.
  if (digits.size() <= static_cast<size_t>(decimals)) {
    digits.insert(0, static_cast<size_t>(decimals) + 1 - digits.size(), '0');
  }
  digits.insert(digits.size() - static_cast<size_t>(decimals), 1, '.');
  return negative ? "-" + digits : digits;
}

std::string Quote(std::string_view text) { return KUtil::QuoteText(text, 40); }

std::string Printable(std::string_view text) {
  constexpr size_t kLongest = 2000;
  const std::string quoted = KUtil::QuoteText(text, kLongest);
  // The quote marks go; a cut message keeps its "...".
  return quoted.substr(1, quoted.size() - 2);
}

}  // namespace kutil
