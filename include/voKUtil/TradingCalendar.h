// Trading calendars and whole histories: which dates are trading days, the
// dated sessions and bar slots of any trading day (night sessions over
// weekends and holidays included), the trading day of a local time stamp,
// and the bars of every trading day of a tick history in one call.
//
// Rules a reader meets here, written down once:
// - A session template lists a product's session codes (start hhmm * 10000 +
//   end hhmm, night sessions first, a session over midnight as two codes
//   21002400, 230), how many leading codes are night codes, and where the
//   night opens: on the evening of the previous trading day (a Friday night
//   session belongs to Monday) or of the previous calendar day (Monday's
//   session opens on Sunday evening).
// - Night codes are dated from the night's opening date on, moving one
//   calendar day on where a code starts earlier than the one before ended;
//   the other codes are dated from the trading day itself. A code ending at
//   2400 and the next starting at 0000 of the next calendar date join into
//   one interval, as in GetTradeTime.
// - A time stamp belongs to a slot when it lies at or after the slot's start
//   and before its end; a time stamp exactly at a session's end belongs to
//   that session's last slot. A time stamp in a break belongs to no slot.
// - (D, 240000) and (D+1, 000000) are one moment: every query and BuildBars
//   give both the same answer.
// - An early close at hh:mm ends every session of its trading day at the
//   moment (trading day, hh:mm): a session that starts at or after it is
//   dropped, one that runs past it ends there. A night session that ends on
//   the trading day's own date is cut like any other (a 17:00-16:00 product
//   closing at 12:15), and a close inside the night drops the day sessions.
//   A close that leaves the day no session is refused.
// - The library's dates are the years 100 to 9999. A session that would be
//   dated outside them (the night of 0100-01-01) is left out of its day.
// - Every date is yyyymmdd, every time of day hhmmss, both exchange-local.
//   The no-value marker InvalidValue is no date and no time.
// - The queries read only what they check: each one that dates sessions
//   checks the template and the overrides it reads (an early close that is
//   no time, an override template that is not sound) and throws
//   std::invalid_argument rather than read past a bound, so an unchecked
//   calendar is safe to pass.
#ifndef VOKUTIL_TRADING_CALENDAR_H
#define VOKUTIL_TRADING_CALENDAR_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "voFreq/Freq.h"
#include "voKUtil/Export.h"
#include "voKUtil/Records.h"

namespace KUtil {

// Where the night sessions of a trading day open.
enum class NightOpening : std::int32_t {
  PreviousTradingDay = 0,   // on the evening of the trading day before
  PreviousCalendarDay = 1,  // on the evening of the calendar day before
};

// A product's sessions, the same on every ordinary trading day.
struct SessionTemplate {
  std::vector<std::int32_t> sessionCodes;  // in session order, night codes first
  std::uint32_t nightCount = 0;            // leading codes dated before the trading day
  NightOpening nightOpening = NightOpening::PreviousTradingDay;
};

// Weekday bits of TradingCalendar::weekend, Sunday the lowest.
inline constexpr std::uint32_t WeekdaySunday = 1u << 0;
inline constexpr std::uint32_t WeekdayMonday = 1u << 1;
inline constexpr std::uint32_t WeekdayTuesday = 1u << 2;
inline constexpr std::uint32_t WeekdayWednesday = 1u << 3;
inline constexpr std::uint32_t WeekdayThursday = 1u << 4;
inline constexpr std::uint32_t WeekdayFriday = 1u << 5;
inline constexpr std::uint32_t WeekdaySaturday = 1u << 6;

// What an override changes on its trading day.
enum class DayOverrideKind : std::int32_t {
  EarlyClose = 1,  // sessions on the day's own date end at closeTime at the latest
  NoNight = 2,     // the night codes are dropped
  Sessions = 3,    // the day trades `sessions` instead; on a weekend it becomes a trading day
};

// A change of the session template on one trading day.
struct DayOverride {
  std::uint32_t date = InvalidValue;  // the trading day, yyyymmdd
  DayOverrideKind kind = DayOverrideKind::Sessions;
  std::uint32_t closeTime = 0;        // hhmmss, EarlyClose only
  SessionTemplate sessions;           // Sessions only
};

// The trading days of an exchange: every date that is not a weekend day or a
// holiday, plus the weekend dates that an override gives sessions. A plain
// aggregate; CheckCalendar tells whether its content is sound.
struct TradingCalendar {
  std::uint32_t weekend = WeekdaySaturday | WeekdaySunday;  // weekday bits
  std::vector<std::uint32_t> holidays;                      // yyyymmdd, any order
  std::vector<DayOverride> overrides;                       // at most one per date
};

// Throws std::invalid_argument naming the fault when the template's codes are
// not hhmm pairs, a session is reversed or empty, sessions overlap, the night
// count exceeds the codes, or the sessions span more than 24 hours.
VOKUTIL_API void CheckSessionTemplate(const SessionTemplate& sessions);

// The template of a text such as
//   "21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00; night=previous-trading-day"
// Sessions are hh:mm-hh:mm ranges or codes (9001015). The sessions before the
// first one that crosses midnight (that one included) or before the first one
// that starts earlier than the one before it started are the night sessions.
// Options after ';': night=previous-trading-day (default) or
// night=previous-calendar-day, and nights=N to name the night count instead.
// Throws std::invalid_argument naming the token.
VOKUTIL_API SessionTemplate ParseSessionTemplate(std::string_view text);

// The session codes of a comma-separated list of hh:mm-hh:mm ranges and
// codes, the grammar of ParseSessionTemplate's list (spaces around a range
// and around its dash are dropped; a range over midnight gives two codes).
// Each code is checked on its own; whether the sessions overlap is the
// template's check. Throws std::invalid_argument naming the range.
//   ParseSessionCodes(" 21:00 - 02:30 , 9001015") == {21002400, 230, 9001015}
VOKUTIL_API std::vector<std::int32_t> ParseSessionCodes(std::string_view text);

// The text of a template, which ParseSessionTemplate reads back as the same
// template.
VOKUTIL_API std::string FormatSessionTemplate(const SessionTemplate& sessions);

// Throws std::invalid_argument naming the fault: no weekday bits outside the
// seven, not all seven days off, each holiday and override date a real date,
// no date given twice (as a holiday or override), sound override templates,
// an early close or a night drop only on a date that is a trading day.
VOKUTIL_API void CheckCalendar(const TradingCalendar& calendar);

// CheckCalendar, and the checks that need the product's template as well:
// every early close leaves its day a session, and the sessions of no
// override day overlap those of the trading day before or after it.
//   CheckCalendar(ParseCalendar("close,20241224,08:00\n"), ParseSessionTemplate("09:00-15:00"))
//     throws "trading calendar: early close 08:00 of 20241224 leaves no session"
VOKUTIL_API void CheckCalendar(const TradingCalendar& calendar, const SessionTemplate& sessions);

// The calendar of a CSV text (the format of docs/CALENDAR.md), checked as by
// CheckCalendar. Throws std::invalid_argument "SOURCE:LINE: what is wrong".
VOKUTIL_API TradingCalendar ParseCalendar(std::string_view csvText,
                                          std::string_view sourceName = "calendar");
// ParseCalendar checked with the product's template as by
// CheckCalendar(calendar, sessions), a fault named by its line.
//   ParseCalendar("sessions,20241012,13:00-14:00,09:00-11:30\n", "09:00-15:00", "cal.csv")
//     throws "cal.csv:1: the sessions of 20241012 overlap those of the trading day 20241011 before it"
VOKUTIL_API TradingCalendar ParseCalendar(std::string_view csvText, const SessionTemplate& sessions,
                                          std::string_view sourceName = "calendar");

// The text of a sound calendar (the format of docs/CALENDAR.md) that
// ParseCalendar reads back as the same calendar: the weekend line, then the
// holidays and the overrides in their order. Throws std::invalid_argument
// when CheckCalendar would.
//   FormatCalendar({WeekdaySaturday | WeekdaySunday, {20241001}, {}})
//     == "weekend,Sun,Sat\nholiday,20241001\n"
VOKUTIL_API std::string FormatCalendar(const TradingCalendar& calendar);

// The readers of the calendar file, for any text that names a date, a time
// of day or a weekday by the same rules. Spaces around the text are dropped;
// each throws std::invalid_argument naming the text.
// A real date yyyymmdd or yyyy-mm-dd:  ParseCalendarDate("2024-03-15") == 20240315
VOKUTIL_API std::uint32_t ParseCalendarDate(std::string_view text);
// hh:mm or hh:mm:ss up to 24:00 as hhmmss:  ParseTimeOfDay("11:30") == 113000
VOKUTIL_API std::uint32_t ParseTimeOfDay(std::string_view text);
// The weekday bit of a name, Sun .. Sat or in full, any case:
//   ParseWeekday("saturday") == WeekdaySaturday
VOKUTIL_API std::uint32_t ParseWeekday(std::string_view text);

// True when `date` is a real date that the calendar trades.
VOKUTIL_API bool IsTradingDay(const TradingCalendar& calendar, std::uint32_t date);
// The first trading day after `date`; InvalidValue when there is none up to
// the year 9999 or `date` is not a real date.
VOKUTIL_API std::uint32_t NextTradingDay(const TradingCalendar& calendar, std::uint32_t date);
// The last trading day before `date`; InvalidValue when there is none from
// the year 100 on or `date` is not a real date.
VOKUTIL_API std::uint32_t PreviousTradingDay(const TradingCalendar& calendar, std::uint32_t date);
// The trading days from `first` to `last`, both included, in order.
VOKUTIL_API std::vector<std::uint32_t> GetTradingDays(const TradingCalendar& calendar,
                                                      std::uint32_t first, std::uint32_t last);

// The dated sessions of a trading day, as GetTradeTime returns them (every
// sec_time carries `tradeDate`), with the day's override applied. Empty when
// `tradeDate` is not a trading day. Throws std::invalid_argument when the
// template or the day's override is not sound (an override template, an
// early close that is no time or leaves no session).
//   GetTradingDaySessions(cal, "21:00-23:00,09:00-15:00", Monday 20240311)
//     == {((T,20240308,210000), (T,20240308,230000)), ((T,T,90000), (T,T,150000))}
VOKUTIL_API std::vector<std::pair<sec_time, sec_time>> GetTradingDaySessions(
    const TradingCalendar& calendar, const SessionTemplate& sessions, std::uint32_t tradeDate);

// The bar slots of `freq` over GetTradingDaySessions, exactly as
// GetSecTradeTime cuts those sessions.
VOKUTIL_API std::vector<std::pair<sec_time, sec_time>> GetTradingDaySlots(
    FrequencyType freq, const TradingCalendar& calendar, const SessionTemplate& sessions,
    std::uint32_t tradeDate);
// The same slots of `seconds` seconds each (1 to 86400), the grid that
// BarRules::slotSeconds cuts; std::invalid_argument for another length.
//   GetTradingDaySlots(90u, cal, "09:30-16:00", 20240311) starts 09:30-09:31:30
VOKUTIL_API std::vector<std::pair<sec_time, sec_time>> GetTradingDaySlots(
    std::uint32_t seconds, const TradingCalendar& calendar, const SessionTemplate& sessions,
    std::uint32_t tradeDate);

// The trading day whose sessions hold the local moment (calendarDate,
// timeOfDay), a session's end included; InvalidValue when none does (a break,
// a weekend, a holiday, an invalid date or time). Throws
// std::invalid_argument when CheckCalendar(calendar, sessions) would.
//   FindTradingDay(cal, "13:00-24:00", 20240315, 0) == 20240314, as at (20240314, 240000)
VOKUTIL_API std::uint32_t FindTradingDay(const TradingCalendar& calendar,
                                         const SessionTemplate& sessions,
                                         std::uint32_t calendarDate, std::uint32_t timeOfDay);
// FindTradingDay of `count` moments given as columns, into `tradeDays`
// (InvalidValue where none holds the moment). The calendar is indexed once,
// and ticks in date order look each date's candidate days up once.
VOKUTIL_API void FindTradingDays(const TradingCalendar& calendar, const SessionTemplate& sessions,
                                 std::size_t count, const std::uint32_t* calendarDates,
                                 const std::uint32_t* timesOfDay, std::uint32_t* tradeDays);

// The calendar dates that can hold ticks of a trading day: the calendar date
// of its first session's start and of its last session's end (the date after
// it when that end is 24:00, whose 00:00 is the same moment), with the day's
// override applied; {InvalidValue, InvalidValue} when `tradeDate` is not a
// trading day. Throws as GetTradingDaySessions.
//   TradingDayDates(cal, "21:00-02:30,09:00-15:00", Monday 20240311) == {20240308, 20240311}
VOKUTIL_API std::pair<std::uint32_t, std::uint32_t> TradingDayDates(const TradingCalendar& calendar,
                                                                    const SessionTemplate& sessions,
                                                                    std::uint32_t tradeDate);

class IndexedCalendar;
namespace detail {
struct CalendarIndexData;
struct IndexedCalendarAccess;
}  // namespace detail

// A checked calendar with its index built once, for many queries: each query
// on it costs about the same with thousands of holidays as with none, while
// the plain-calendar forms index the calendar on every call. Throws
// std::invalid_argument when CheckCalendar would.
//   const IndexedCalendar cal = IndexCalendar(ParseCalendar(text)); cal.IsTradingDay(20240315)
VOKUTIL_API IndexedCalendar IndexCalendar(const TradingCalendar& calendar);
// The calendar an indexed calendar was built from.
VOKUTIL_API const TradingCalendar& CalendarOf(const IndexedCalendar& calendar);
// The queries above, answered from the index, with the same results.
VOKUTIL_API bool IsTradingDay(const IndexedCalendar& calendar, std::uint32_t date);
VOKUTIL_API std::uint32_t NextTradingDay(const IndexedCalendar& calendar, std::uint32_t date);
VOKUTIL_API std::uint32_t PreviousTradingDay(const IndexedCalendar& calendar, std::uint32_t date);
VOKUTIL_API std::vector<std::uint32_t> GetTradingDays(const IndexedCalendar& calendar,
                                                      std::uint32_t first, std::uint32_t last);
VOKUTIL_API std::vector<std::pair<sec_time, sec_time>> GetTradingDaySessions(
    const IndexedCalendar& calendar, const SessionTemplate& sessions, std::uint32_t tradeDate);
VOKUTIL_API std::pair<std::uint32_t, std::uint32_t> TradingDayDates(const IndexedCalendar& calendar,
                                                                    const SessionTemplate& sessions,
                                                                    std::uint32_t tradeDate);
VOKUTIL_API std::uint32_t FindTradingDay(const IndexedCalendar& calendar,
                                         const SessionTemplate& sessions,
                                         std::uint32_t calendarDate, std::uint32_t timeOfDay);
VOKUTIL_API void FindTradingDays(const IndexedCalendar& calendar, const SessionTemplate& sessions,
                                 std::size_t count, const std::uint32_t* calendarDates,
                                 const std::uint32_t* timesOfDay, std::uint32_t* tradeDays);

// The value form of IndexCalendar, with the queries as methods. Copies share
// the index, which never changes, so copies may be used from any thread.
class IndexedCalendar {
 public:
  // No default: an empty brace stays a TradingCalendar in the queries.
  explicit IndexedCalendar(const TradingCalendar& calendar) : data_(IndexCalendar(calendar).data_) {}

  const TradingCalendar& Calendar() const { return CalendarOf(*this); }
  bool IsTradingDay(std::uint32_t date) const { return KUtil::IsTradingDay(*this, date); }
  std::uint32_t NextTradingDay(std::uint32_t date) const { return KUtil::NextTradingDay(*this, date); }
  std::uint32_t PreviousTradingDay(std::uint32_t date) const {
    return KUtil::PreviousTradingDay(*this, date);
  }
  std::vector<std::uint32_t> GetTradingDays(std::uint32_t first, std::uint32_t last) const {
    return KUtil::GetTradingDays(*this, first, last);
  }
  std::vector<std::pair<sec_time, sec_time>> GetTradingDaySessions(const SessionTemplate& sessions,
                                                                   std::uint32_t tradeDate) const {
    return KUtil::GetTradingDaySessions(*this, sessions, tradeDate);
  }
  std::pair<std::uint32_t, std::uint32_t> TradingDayDates(const SessionTemplate& sessions,
                                                          std::uint32_t tradeDate) const {
    return KUtil::TradingDayDates(*this, sessions, tradeDate);
  }
  std::uint32_t FindTradingDay(const SessionTemplate& sessions, std::uint32_t calendarDate,
                               std::uint32_t timeOfDay) const {
    return KUtil::FindTradingDay(*this, sessions, calendarDate, timeOfDay);
  }
  void FindTradingDays(const SessionTemplate& sessions, std::size_t count,
                       const std::uint32_t* calendarDates, const std::uint32_t* timesOfDay,
                       std::uint32_t* tradeDays) const {
    KUtil::FindTradingDays(*this, sessions, count, calendarDates, timesOfDay, tradeDays);
  }

 private:
  friend struct detail::IndexedCalendarAccess;
  explicit IndexedCalendar(std::shared_ptr<const detail::CalendarIndexData> data) : data_(std::move(data)) {}
  std::shared_ptr<const detail::CalendarIndexData> data_;
};

// One instrument's ticks as contiguous columns of `count` entries each.
// Pointers that are optional may be null.
struct TickColumns {
  std::size_t count = 0;
  const std::uint32_t* calendarDate = nullptr;  // exchange-local yyyymmdd
  const std::uint32_t* timeOfDay = nullptr;     // exchange-local hhmmss
  const double* price = nullptr;
  const double* volume = nullptr;
  // Optional: the trading day the source stamped; a tick whose trading day
  // under the calendar differs is left out and counted.
  const std::uint32_t* tradeDate = nullptr;
  // Optional: the order of the ticks (UTC time stamps, say) where it is finer
  // than a second; without it ticks are ordered by date and time of day.
  const std::int64_t* orderKey = nullptr;
};

// How BuildBars cuts the history.
struct BarOptions {
  // The bar frequency: any frequency with a length in seconds; FreqDay gives
  // one bar per trading day, as MergeDayK over the day's ticks.
  FrequencyType freq = FreqMin1;
  // A slot without ticks between two bars gives a fill bar at the close
  // before it (volume 0, flags 0); the fill bars end with the bar of the last
  // tick used. Off: it gives no bar.
  bool fillBars = false;
};

// The bars as columns, one entry per bar, in time order.
struct BarColumns {
  std::vector<std::uint32_t> tradeDate;
  std::vector<std::uint32_t> calendarDate;
  std::vector<std::uint32_t> timeOfDay;
  std::vector<double> open;
  std::vector<double> high;
  std::vector<double> low;
  std::vector<double> close;
  std::vector<double> volume;
  std::vector<std::int32_t> flags;
};

// What BuildBars made of the ticks. Every tick given is counted once: in
// `used` or under exactly one reason for leaving it out.
struct BarsSummary {
  std::size_t ticks = 0;              // ticks given
  std::size_t used = 0;               // ticks folded into bars
  std::size_t outsideSessions = 0;    // on a trading day, but in a break or outside its sessions
  std::size_t nonTradingDay = 0;      // on a weekend or holiday, in no session
  std::size_t tradeDateMismatch = 0;  // the given trading day is not the calendar's
  std::size_t invalidTime = 0;        // not a real date, or a time of day past 240000
  // Ticks that come before the tick given before them: by the order key when
  // there is one, else by moment, a tick without a valid moment skipped (it
  // counts as an invalid time alone). The same whether or not a sort is made.
  std::size_t outOfOrder = 0;
  bool sorted = true;                 // the input was in order, so no sort was made
  std::size_t tradingDays = 0;        // trading days with at least one bar
  std::size_t bars = 0;               // bars made, fill bars included
  std::size_t firstLeftOut = static_cast<std::size_t>(-1);  // index of the first tick left out
};

struct BarsResult {
  BarColumns bars;
  BarsSummary summary;
};

struct SecBarsResult {
  std::vector<sec_K> bars;
  BarsSummary summary;
};

// The bars of every trading day of a history, in order: the ticks of each
// slot folded as MergeSecK folds them, the bar stamped with the slot's start
// and flagged RealBarFlag (kutil bars' bars, day by day). Out-of-order input
// is sorted first (stable: equal moments keep their order). No I/O, no state.
// Throws std::invalid_argument for a missing column, a frequency without a
// length in seconds, or a template or calendar that is not sound (as by
// CheckCalendar(calendar, sessions)).
VOKUTIL_API BarsResult BuildBars(const TickColumns& ticks, const TradingCalendar& calendar,
                                 const SessionTemplate& sessions, const BarOptions& options);
// Where a tick in a break between two slots goes.
enum class BreakTicks : std::int32_t {
  LeftOut = 0,   // counted as outside the sessions (BuildBars' rule)
  NextSlot = 1,  // into the slot after the break (the one-day rule of kutil)
};
// Where a tick exactly at a session's end goes.
enum class SessionEndTicks : std::int32_t {
  LastSlot = 0,  // into that session's last slot (BuildBars' rule)
  NextSlot = 1,  // into the next session's first slot; at the day's end left out
};
// Which bound of its slot stamps a bar.
enum class BarLabel : std::int32_t {
  SlotStart = 0,  // the slot's start (a day bar: the first session's start)
  SlotEnd = 1,    // the slot's end (a day bar: the last session's end)
};

// The boundary rules of the bars, each a named option; the defaults are
// BuildBars' own rules. A tick before a day's first slot, and one after its
// last slot's end, is left out under every setting.
struct BarRules {
  BreakTicks breaks = BreakTicks::LeftOut;
  SessionEndTicks sessionEnd = SessionEndTicks::LastSlot;
  BarLabel label = BarLabel::SlotStart;
  // Refuse ticks whose price is not a finite number, or whose volume is not
  // a finite number 0 or above: std::invalid_argument naming the first such
  // row from 0, "row 7: field price: not a finite number", "row 7: field
  // volume: -1 is not a number 0 or above". A bad tick is reported before
  // any fault of the calendar or template. Without it, such values are
  // folded as they come.
  bool checkValues = false;
  // Slots of this many seconds, 1 to 86400, instead of the frequency's own
  // length, cut by the same rule: from each session's start, the last slot
  // of a session ending at the session's end. 0: the frequency's length.
  // With a length the frequency list holds, the bars of that frequency.
  //   BarRules rules; rules.slotSeconds = 90;  // 90-second bars
  std::uint32_t slotSeconds = 0;
};

// BuildBars under the given boundary rules; with BarRules{} it is BuildBars.
//   BuildBars(ticks, cal, sessions, {FreqMin1, false},
//             {BreakTicks::NextSlot, SessionEndTicks::NextSlot, BarLabel::SlotStart})
VOKUTIL_API BarsResult BuildBars(const TickColumns& ticks, const TradingCalendar& calendar,
                                 const SessionTemplate& sessions, const BarOptions& options,
                                 const BarRules& rules);

// How the whole-history call is run, apart from what it makes.
struct BuildOptions {
  // The threads that walk the history: 1, the calling thread alone; N above
  // 1, up to N; 0, one a core. With more than one the call cuts the ticks
  // (sorted first when they are not in order) at trading-day boundaries into
  // pieces of similar size and walks them on threads it starts and joins
  // before it returns: no thread outlives the call and no state is kept. The
  // bars, the summary and any exception are those of the call on one thread,
  // bit for bit; a short history stays on the calling thread.
  std::uint32_t threads = 1;
};

// BuildBars under the given rules, run as `build` says.
//   BuildBars(ticks, cal, sessions, {FreqMin1, false}, BarRules{}, BuildOptions{8})
VOKUTIL_API BarsResult BuildBars(const TickColumns& ticks, const TradingCalendar& calendar,
                                 const SessionTemplate& sessions, const BarOptions& options,
                                 const BarRules& rules, const BuildOptions& build);

// The local dates and times of ticks that come as something else (UTC time
// stamps), made a block at a time: fill(context, begin, count, date, time)
// writes the yyyymmdd date and hhmmss time of the ticks begin to
// begin + count - 1 into date[0..count) and time[0..count). It may be called
// from several threads at once, for blocks that do not overlap, and in any
// order; an exception it throws leaves the call.
struct LocalTimeSource {
  void (*fill)(const void* context, std::size_t begin, std::size_t count, std::uint32_t* calendarDate,
               std::uint32_t* timeOfDay) = nullptr;
  const void* context = nullptr;
};

// BuildBars as above on ticks whose calendarDate and timeOfDay come from
// `times` (those columns of `ticks` are not read): the result is the call's
// on the columns `times` fills, bit for bit, but ticks in time order (by
// their order key too, when they have one) are walked a block at a time as
// their local times are made, so those columns are never held whole.
//   BuildBars(utcTicks, cal, sessions, {FreqMin1, false}, BarRules{}, BuildOptions{8}, {&Fill, &zone})
VOKUTIL_API BarsResult BuildBars(const TickColumns& ticks, const TradingCalendar& calendar,
                                 const SessionTemplate& sessions, const BarOptions& options,
                                 const BarRules& rules, const BuildOptions& build,
                                 const LocalTimeSource& times);

// The bars of one trading day's ticks over that day's dated sessions (as
// GetTradingDaySessions gives them, or GetTradeTime: every stamp carrying
// the trading day, in order, not overlapping), by the rules of BuildBars:
// the bars BuildBars makes of that day's ticks. Ticks outside the day are
// left out (counted as on no trading day unless on its date). Throws
// std::invalid_argument for sessions that are empty, of another trading day,
// reversed or overlapping, and as BuildBars.
//   BuildDayBars(ticks, GetTradingDaySessions(cal, sessions, 20240311), {FreqMin5, false},
//                {BreakTicks::NextSlot, SessionEndTicks::NextSlot, BarLabel::SlotStart})
//     are kutil's one-day bars of those ticks
VOKUTIL_API BarsResult BuildDayBars(const TickColumns& ticks,
                                    const std::vector<std::pair<sec_time, sec_time>>& daySessions,
                                    const BarOptions& options, const BarRules& rules);

// BuildBars with the bars as sec_K records (firstSeq and lastSeq -1).
VOKUTIL_API SecBarsResult BuildSecBars(const TickColumns& ticks, const TradingCalendar& calendar,
                                       const SessionTemplate& sessions,
                                       const BarOptions& options);
// The bars of columns as sec_K records.
VOKUTIL_API std::vector<sec_K> ToSecBars(const BarColumns& bars);

}  // namespace KUtil

#endif  // VOKUTIL_TRADING_CALENDAR_H
