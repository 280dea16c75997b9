// Bar records of voKUtil: the time stamp sec_time and the day, second, tick,
// TA and daily-value records that cross the library's interface.
//
// All records are aggregates with public fields in a fixed order and default
// member initialisers, so they brace-initialise in field order:
//   sec_time{tradeDate, calendarDate, timeOfDay}
//   day_K{date, volume, close, open, high, low}
// Note the order of the five bar doubles: volume, close, open, high, low.
#ifndef VOKUTIL_RECORDS_H
#define VOKUTIL_RECORDS_H

#include <cstdint>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "voKUtil/Export.h"

namespace KUtil {

// The no-value marker in 32-bit integer fields (dates, sec_time fields).
inline constexpr std::uint32_t InvalidValue = 0x80000000u;
// The no-value marker in double fields (prices, volumes): 2^31.
inline constexpr double InvalidDoubleValue = 2147483648.0;
// timeOfDay of the midnight that ends a calendar day; the same moment as 0 of
// the next calendar date within one trading day.
inline constexpr std::uint32_t EndOfDay = 240000u;
// Bit of sec_K::flags that marks a real bar, one made from trades; a bar
// without it is a faked continuation of the real bar before it.
inline constexpr std::int32_t RealBarFlag = 0x10;

}  // namespace KUtil

// A moment of trading time. A night session keeps the trading day of the
// session while the calendar date moves on past midnight.
struct sec_time {
  std::uint32_t tradeDate = KUtil::InvalidValue;     // trading day, yyyymmdd
  std::uint32_t calendarDate = KUtil::InvalidValue;  // calendar date, yyyymmdd
  std::uint32_t timeOfDay = KUtil::InvalidValue;     // hhmmss, 0 to 240000
};

// A day bar, or the bar of a week, month, quarter, half-year or year.
struct day_K {
  std::uint32_t date = KUtil::InvalidValue;  // trading date, yyyymmdd
  double volume = KUtil::InvalidDoubleValue;
  double close = KUtil::InvalidDoubleValue;
  double open = KUtil::InvalidDoubleValue;
  double high = KUtil::InvalidDoubleValue;
  double low = KUtil::InvalidDoubleValue;
};

// A bar of seconds or minutes. Bit RealBarFlag (0x10) of flags marks a real
// bar; a bar without it is a faked continuation of the real bar before it.
struct sec_K {
  sec_time time;
  double volume = KUtil::InvalidDoubleValue;
  double close = KUtil::InvalidDoubleValue;
  double open = KUtil::InvalidDoubleValue;
  double high = KUtil::InvalidDoubleValue;
  double low = KUtil::InvalidDoubleValue;
  std::int32_t flags = 0;      // raw flag character - 32, used as a bit set
  std::int32_t firstSeq = -1;  // first source entry, -1 when not numbered
  std::int32_t lastSeq = -1;   // last source entry, -1 when not numbered
};

// One tick. The library reads time, volume and price; the auxiliary fields
// are the caller's and are only carried.
struct tick_K {
  sec_time time;
  std::uint32_t auxWord1 = 0;
  std::uint32_t auxWord2 = 0;
  double volume = KUtil::InvalidDoubleValue;
  double price = KUtil::InvalidDoubleValue;
  std::int64_t auxValue1 = 0;
  std::int64_t auxValue2 = 0;
  std::uint8_t auxByte = 0;
  std::uint32_t auxWord3 = 0;
  std::uint32_t auxWord4 = 0;
};

// An intraday TA record; the library only stores, copies and orders it.
struct sec_TA {
  std::uint32_t auxWord1 = 0;
  std::uint32_t auxWord2 = 0;
  std::uint32_t auxWord3 = 0;
  std::uint32_t auxWord4 = 0;
  std::uint32_t auxWord5 = 0;
  std::int64_t auxValue = 0;
};

// A daily TA value.
struct day_TA {
  std::uint32_t date = KUtil::InvalidValue;  // yyyymmdd
  double value = KUtil::InvalidDoubleValue;
};

// A daily value with a text; the text is carried, never interpreted.
struct day_SPJ {
  std::uint32_t date = KUtil::InvalidValue;  // yyyymmdd
  double value = KUtil::InvalidDoubleValue;
  std::string text;
};

// The widths and signedness that callers and binary sources rely on.
static_assert(std::is_same_v<decltype(sec_time::tradeDate), std::uint32_t> &&
              std::is_same_v<decltype(sec_time::calendarDate), std::uint32_t> &&
              std::is_same_v<decltype(sec_time::timeOfDay), std::uint32_t>);
static_assert(std::is_same_v<decltype(day_K::date), std::uint32_t> &&
              std::is_same_v<decltype(day_K::volume), double>);
static_assert(std::is_same_v<decltype(sec_K::flags), std::int32_t> &&
              std::is_same_v<decltype(sec_K::firstSeq), std::int32_t> &&
              std::is_same_v<decltype(sec_K::lastSeq), std::int32_t>);
static_assert(sizeof(tick_K::auxValue1) == 8 && sizeof(tick_K::auxByte) == 1 &&
              sizeof(tick_K::auxWord3) == 4 && sizeof(sec_TA::auxValue) == 8);
static_assert(sizeof(double) == 8, "bars hold IEEE-754 doubles");

// Same moment of trading time. Within one trading day, 240000 of a calendar
// date equals 000000 of the next calendar date; otherwise field by field.
VOKUTIL_API bool operator==(const sec_time& a, const sec_time& b);
// Earlier moment: trading date first, then calendar date, then time of day.
// 240000 of a day and 000000 of the next are neither less nor greater.
VOKUTIL_API bool operator<(const sec_time& a, const sec_time& b);
// b < a.
VOKUTIL_API bool operator>(const sec_time& a, const sec_time& b);
// Equal time stamps, all five doubles equal (a NaN equals nothing), and equal
// flags, firstSeq and lastSeq.
VOKUTIL_API bool operator==(const sec_K& a, const sec_K& b);

namespace KUtil {

// Why a bar cannot be right, or "" when nothing is wrong with it. In this
// order: a value that is not finite ("field open: not a finite number"),
// high below low ("high 1 is below low 2"), open or close outside [low, high]
// ("close 9 is above high 3"), a negative volume ("field volume: -1 is
// negative"). A value that is the no-value marker InvalidDoubleValue is
// missing and not judged; times and sequence numbers are not judged.
VOKUTIL_API std::string FindBarFault(const sec_K& bar);
VOKUTIL_API std::string FindBarFault(const day_K& bar);
// `text` as messages quote it: 'text', with control characters and bytes
// that are not UTF-8 written \xNN, cut after `longest` characters with "...".
//   QuoteText("ti\xffme\n", 40) == "'ti\\xffme\\x0a'"
VOKUTIL_API std::string QuoteText(std::string_view text, std::size_t longest);

// Throws std::invalid_argument with FindBarFault's words when it finds a fault.
VOKUTIL_API void CheckBar(const sec_K& bar);
VOKUTIL_API void CheckBar(const day_K& bar);

// The unit under which epoch time stamps read at `perSecond` per second (1,
// 1000, 1000000 or 1000000000) should have been read: 0 when some of them
// fall from 1971-01-01 to before 2200-01-01, when none is given, or when no
// unit places all of them there; else the per-second count of the coarsest of
// the four units that places every one there. One pass; std::invalid_argument
// for another `perSecond`.
//   FindStampUnit(microseconds, n, 1) == 1000000  (read as seconds they lie in the year 54203)
VOKUTIL_API std::int64_t FindStampUnit(const std::int64_t* stamps, std::size_t count, std::int64_t perSecond);

// An integer column of any width as a column of the library's width (the
// uint32 dates and times of TickColumns, int32 flags and sequence numbers,
// int64 time stamps): from[0..count) copied into to[0..count), every value
// checked to fit, in one pass. A value that does not fit throws
// std::invalid_argument naming the first such row from 0 and the field:
//   NarrowColumn(dates, 4, out, "calendarDate") with dates {20240314, 20240314, 20240315, -1}
//     throws "row 3: field calendarDate: -1 is outside 0 to 4294967295"
// After a throw `to` holds nothing of meaning. `to` must not overlap `from`.
VOKUTIL_API void NarrowColumn(const std::int8_t* from, std::size_t count, std::uint32_t* to,
                              std::string_view field);
VOKUTIL_API void NarrowColumn(const std::int16_t* from, std::size_t count, std::uint32_t* to,
                              std::string_view field);
VOKUTIL_API void NarrowColumn(const std::int32_t* from, std::size_t count, std::uint32_t* to,
                              std::string_view field);
VOKUTIL_API void NarrowColumn(const std::int64_t* from, std::size_t count, std::uint32_t* to,
                              std::string_view field);
VOKUTIL_API void NarrowColumn(const std::uint8_t* from, std::size_t count, std::uint32_t* to,
                              std::string_view field);
VOKUTIL_API void NarrowColumn(const std::uint16_t* from, std::size_t count, std::uint32_t* to,
                              std::string_view field);
VOKUTIL_API void NarrowColumn(const std::uint32_t* from, std::size_t count, std::uint32_t* to,
                              std::string_view field);
VOKUTIL_API void NarrowColumn(const std::uint64_t* from, std::size_t count, std::uint32_t* to,
                              std::string_view field);
VOKUTIL_API void NarrowColumn(const std::int8_t* from, std::size_t count, std::int32_t* to,
                              std::string_view field);
VOKUTIL_API void NarrowColumn(const std::int16_t* from, std::size_t count, std::int32_t* to,
                              std::string_view field);
VOKUTIL_API void NarrowColumn(const std::int32_t* from, std::size_t count, std::int32_t* to,
                              std::string_view field);
VOKUTIL_API void NarrowColumn(const std::int64_t* from, std::size_t count, std::int32_t* to,
                              std::string_view field);
VOKUTIL_API void NarrowColumn(const std::uint8_t* from, std::size_t count, std::int32_t* to,
                              std::string_view field);
VOKUTIL_API void NarrowColumn(const std::uint16_t* from, std::size_t count, std::int32_t* to,
                              std::string_view field);
VOKUTIL_API void NarrowColumn(const std::uint32_t* from, std::size_t count, std::int32_t* to,
                              std::string_view field);
VOKUTIL_API void NarrowColumn(const std::uint64_t* from, std::size_t count, std::int32_t* to,
                              std::string_view field);
VOKUTIL_API void NarrowColumn(const std::int8_t* from, std::size_t count, std::int64_t* to,
                              std::string_view field);
VOKUTIL_API void NarrowColumn(const std::int16_t* from, std::size_t count, std::int64_t* to,
                              std::string_view field);
VOKUTIL_API void NarrowColumn(const std::int32_t* from, std::size_t count, std::int64_t* to,
                              std::string_view field);
VOKUTIL_API void NarrowColumn(const std::int64_t* from, std::size_t count, std::int64_t* to,
                              std::string_view field);
VOKUTIL_API void NarrowColumn(const std::uint8_t* from, std::size_t count, std::int64_t* to,
                              std::string_view field);
VOKUTIL_API void NarrowColumn(const std::uint16_t* from, std::size_t count, std::int64_t* to,
                              std::string_view field);
VOKUTIL_API void NarrowColumn(const std::uint32_t* from, std::size_t count, std::int64_t* to,
                              std::string_view field);
VOKUTIL_API void NarrowColumn(const std::uint64_t* from, std::size_t count, std::int64_t* to,
                              std::string_view field);

}  // namespace KUtil

#if __cplusplus < 202002L
// C++17 callers get != spelled out; C++20 rewrites it from ==.
inline bool operator!=(const sec_time& a, const sec_time& b) { return !(a == b); }
inline bool operator!=(const sec_K& a, const sec_K& b) { return !(a == b); }
#endif

#endif  // VOKUTIL_RECORDS_H
