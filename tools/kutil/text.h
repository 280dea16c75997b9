// Parsing and formatting of the values kutil reads and writes: yyyymmdd
// dates, hhmmss times, numbers and fixed-point prices. The parsers return
// nothing for text they do not accept; callers turn that into an error that
// names where the text came from.
#ifndef KUTIL_TOOL_TEXT_H
#define KUTIL_TOOL_TEXT_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kutil {

// Bad input the user can fix: a malformed row, a missing file, an unknown
// name, an argument out of range. kutil exits with status 2.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs a library call whose std::invalid_argument names a field in the
// library's words, and words it as the option that gave the field:
// AsOption("--freq", ...) turns "unknown frequency '7m'; ..." into the
// InputError "--freq: unknown frequency '7m'; ...".
template <typename Call>
auto AsOption(const std::string& option, Call&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const std::invalid_argument& e) {
    throw InputError(option + ": " + e.what());
  }
}

// The output could not be written. kutil exits with status 1.
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The calendar date of a yyyymmdd number (not ok() when there is no such
// day), and the yyyymmdd number of a calendar date.
std::chrono::year_month_day CivilDate(std::uint32_t yyyymmdd);
std::uint32_t DateNumber(std::chrono::year_month_day date);

// The first date of the library's range, 0100-01-01.
inline constexpr std::uint32_t kFirstDate = 1000101;

// A real calendar date written as eight digits yyyymmdd, years 0100 to 9999
// (a year before 1000 with its leading zero: 01000101). kutil reads dates
// with KUtil::ParseCalendarDate; this is left for the Python extension until
// it moves to the library's reader.
std::optional<std::uint32_t> ParseDate(std::string_view text);
// A date with eight digits as KUtil::ParseCalendarDate reads it: 1000101 as
// "01000101".
std::string FormatDate(std::uint32_t yyyymmdd);
// A time of day from 00:00:00 to 23:59:59 as hhmmss: six digits hhmmss (or
// five, or one or two digits of seconds, leading zeros left out), or
// hh:mm:ss; either form may carry a fraction of a second (090001.500,
// 09:00:01.5), which is dropped, since hhmmss holds whole seconds. Three or
// four bare digits (0105) are refused: they read as hhmm as readily as mmss.
std::optional<std::uint32_t> ParseTimeOfDay(std::string_view text);
// Three or four bare digits, which ParseTimeOfDay refuses as ambiguous.
bool IsAmbiguousTime(std::string_view text);
// A decimal integer within [lowest, highest].
std::optional<std::int64_t> ParseInteger(std::string_view text, std::int64_t lowest,
                                         std::int64_t highest);
// A finite decimal number.
std::optional<double> ParseNumber(std::string_view text);
// A decimal number with at most `decimals` digits after the point, as an
// integer count of 10^-decimals units: ParseFixed("10.5", 2) == 1050.
std::optional<std::int64_t> ParseFixed(std::string_view text, int decimals);
// The number of digits after the decimal point of a decimal number's text.
int DecimalsOf(std::string_view text);

// A double in plain fixed notation, never with an exponent: the shortest such
// text that reads back as the same double (100000, 0.0001), or with exactly
// `decimals` places when that is 0 or more. The no-value marker
// KUtil::InvalidDoubleValue is written as an empty cell. A NaN or an
// infinity has no such text: OutputError.
std::string FormatNumber(double value, int decimals = -1);
// hhmmss with six digits: 93000 -> "093000".
std::string FormatTime(std::uint32_t timeOfDay);
// hh:mm:ss: 93000 -> "09:30:00".
std::string FormatClock(std::uint32_t timeOfDay);
// An integer count of 10^-decimals units as a decimal: (1050, 2) -> "10.50".
std::string FormatFixed(std::int64_t units, int decimals);
// Quotes text for a message: 'abc', with control characters and bytes that
// are not UTF-8 escaped (\xff) and text past 40 characters cut short.
std::string Quote(std::string_view text);
// Text with control characters and bytes that are not UTF-8 escaped, so a
// message shows what it echoes and nothing reaches the terminal raw; cut
// after 2000 characters, so no input echoes itself at length.
std::string Printable(std::string_view text);

}  // namespace kutil

#endif  // KUTIL_TOOL_TEXT_H
