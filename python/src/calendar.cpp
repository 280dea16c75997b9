// Trading calendars and session templates as Python objects, the trading
// day of every tick and the bars of whole histories and of single days, all
// through the library's public calls.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <tuple>

#include "bindings.h"
#include "calendar.h"
#include "columns.h"
#include "one_day.h"
#include "ticks.h"
#include "words.h"
#if VOKUTIL_PYTHON_ZONES
#include "voKUtil/Zone.h"
#endif

namespace vokutil_python {
namespace {

using InputError = std::invalid_argument;
using KUtil::DayOverrideKind;
using KUtil::NightOpening;

// These two texts work in both directions: TemplateOfCodes accepts them as night_opening, and the
// night_opening property returns them. A change to either one changes what callers must pass as
// well as what they read back.
constexpr const char* kPreviousTradingDay = "previous-trading-day";
constexpr const char* kPreviousCalendarDay = "previous-calendar-day";

// --- Python values as the calendar file's dates, times and weekdays ----------

std::string Repr(nb::handle value) { return nb::cast<std::string>(nb::repr(value)); }

// A date argument: yyyymmdd as a number or text, yyyy-mm-dd text, a
// datetime.date (or anything with year, month and day), or a numpy
// datetime64; read by the calendar file's own rule. Needs the GIL.
std::uint32_t DateOf(nb::handle value, const std::string& what) {
  // Each branch below only turns the value into text, and the single parse at the end decides
  // whether that text is a real date. The order of the tests matters, since a Python value can
  // satisfy more than one of them.
  std::string text;
  if (nb::isinstance<nb::str>(value)) {
    text = nb::cast<std::string>(value);
  } else if (PyBool_Check(value.ptr())) {
    // Python's bool is a subclass of int and would pass the index test that follows, so True would
    // be read as the text "1". Testing for it first gives a type error that shows the value.
    throw nb::type_error((what + ": " + Repr(value) + " is not a date").c_str());
  } else if (PyIndex_Check(value.ptr())) {
    // Going through int accepts numpy integers and other objects with __index__ as well as plain
    // ints: the number 20240105 becomes the text "20240105".
    text = nb::cast<std::string>(nb::str(nb::int_(value)));
  } else if (nb::hasattr(value, "year") && nb::hasattr(value, "month") && nb::hasattr(value, "day")) {
    char buffer[32];
    // Zero padding keeps the eight digit positions fixed: year 2024, month 1, day 5 gives
    // "20240105", where unpadded fields would run together as "202415".
    std::snprintf(buffer, sizeof buffer, "%04ld%02ld%02ld", nb::cast<long>(value.attr("year")),
                  nb::cast<long>(value.attr("month")), nb::cast<long>(value.attr("day")));
    text = buffer;
  } else if (nb::hasattr(value, "dtype") && nb::hasattr(value, "astype")) {
    // numpy datetime64: its text up to the day.
    text = nb::cast<std::string>(nb::str(value.attr("astype")("datetime64[D]")));
  } else {
    throw nb::type_error((what + ": " + Repr(value) + " is not a date yyyymmdd").c_str());
  }
  // The lambda defers the parse so that it runs inside AsArgument, which is given the argument's
  // name. Every accepted Python type passes through here, so a date has the same rule whichever
  // way it was written.
  return AsArgument(what, [&] { return KUtil::ParseCalendarDate(text); });
}

// A time of day: hh:mm or hh:mm:ss text up to 24:00, or hhmmss as a number.
std::uint32_t TimeOf(nb::handle value, const std::string& what) {
  std::string text;
  if (nb::isinstance<nb::str>(value)) {
    text = nb::cast<std::string>(value);
  } else if (PyIndex_Check(value.ptr()) && !PyBool_Check(value.ptr())) {
    // A number is read as hhmmss and never as hhmm: 930 becomes 00:09:30, not half past nine,
    // which is 93000.
    const long long hhmmss = nb::cast<long long>(nb::int_(value));
    // Only the overall range is checked here, and 240000 itself is allowed as the end of a day.
    // Minute and second digits above 59 get through to the parser: 96100 turns into "09:61:00",
    // which ParseTimeOfDay then has to judge.
    if (hhmmss < 0 || hhmmss > 240000) {
      throw InputError(what + ": " + std::to_string(hhmmss) + " is not a time hhmmss up to 240000");
    }
    char buffer[32];
    // The digits are split by division: for 93000, 93000 / 10000 is 9, 93000 / 100 % 100 is 30 and
    // 93000 % 100 is 0, which gives "09:30:00". The range check above keeps the hours to two
    // digits and rules out a minus sign.
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", hhmmss / 10000, hhmmss / 100 % 100,
                  hhmmss % 100);
    text = buffer;
  } else {
    throw nb::type_error((what + ": " + Repr(value) + " is not a time hh:mm").c_str());
  }
  return AsArgument(what, [&] { return KUtil::ParseTimeOfDay(text); });
}

std::vector<nb::handle> Items(nb::handle values) {
  std::vector<nb::handle> items;
  for (nb::handle item : values) items.push_back(item);
  return items;
}

// The (key, value) pairs of a mapping.
std::vector<std::pair<nb::object, nb::object>> Pairs(nb::handle mapping, const char* what) {
  // The test is for an items method, not for dict itself, so other mapping types work too. A plain
  // list of pairs has no such method and is refused with a message that shows it.
  if (!nb::hasattr(mapping, "items")) {
    throw nb::type_error((std::string(what) + ": pass a mapping of date to value, not " + Repr(mapping)).c_str());
  }
  // The pairs hold owning references, so keys and values stay alive after the tuples that items()
  // produced are gone. They are kept in the mapping's own order.
  std::vector<std::pair<nb::object, nb::object>> pairs;
  for (nb::handle item : mapping.attr("items")()) {
    const nb::tuple pair = nb::cast<nb::tuple>(item);
    pairs.emplace_back(pair[0], pair[1]);
  }
  return pairs;
}

// --- session templates ------------------------------------------------------

Template ParseTemplate(const std::string& text) { return {KUtil::ParseSessionTemplate(text)}; }

Template TemplateOfCodes(const std::vector<std::int32_t>& codes, std::uint32_t nightCount,
                         const std::string& opening) {
  // The fields are filled straight from the arguments. Codes 21002400 and 230 with a night count
  // of 2 stand for 21:00 to 24:00 and 00:00 to 02:30, the second being 0 * 10000 + 230, so its
  // leading zeros vanish from the number.
  Template t;
  t.value.sessionCodes = codes;
  t.value.nightCount = nightCount;
  if (opening == kPreviousTradingDay) {
    t.value.nightOpening = NightOpening::PreviousTradingDay;
  } else if (opening == kPreviousCalendarDay) {
    t.value.nightOpening = NightOpening::PreviousCalendarDay;
  } else {
    throw InputError("night_opening: " + Quote(opening) + " is not " + kPreviousTradingDay + " or " +
                     kPreviousCalendarDay);
  }
  // The check comes after all three fields are set, because the codes, the night count and the
  // opening have to fit together. Its return value is not used, so only an exception can refuse
  // the template.
  KUtil::CheckSessionTemplate(t.value);
  return t;
}

// A template argument: a SessionTemplate or its text.
Template TemplateOf(nb::handle value, const char* what) {
  // An existing SessionTemplate is copied out, so the result does not depend on how long the
  // Python object lives. Callers that release the GIL later rely on having such a plain C++ value.
  if (nb::isinstance<Template>(value)) return nb::cast<const Template&>(value);
  if (nb::isinstance<nb::str>(value)) return ParseTemplate(nb::cast<std::string>(value));
  throw nb::type_error((std::string(what) + ": pass a SessionTemplate or its text, not " +
                        Repr(value))
                           .c_str());
}

// --- calendars --------------------------------------------------------------

// The calendar of the keyword arguments, each value read by the calendar
// file's rule.
Calendar CalendarOfKeywords(nb::handle weekend, nb::handle holidays, nb::handle earlyCloses,
                            nb::handle noNight, nb::handle specialSessions) {
  KUtil::TradingCalendar c;
  // The loop below only adds days, so it has to start from none. An empty weekend argument
  // therefore gives a calendar in which no weekday is ruled out; Saturday and Sunday come from the
  // default in the binding, not from here.
  c.weekend = 0;
  // A Python string is itself a sequence, so without this test "Sat" would be walked as the names
  // "S", "a" and "t", and the error would speak of a letter the caller never gave as a name.
  if (nb::isinstance<nb::str>(weekend)) {
    throw nb::type_error("weekend: pass a sequence of weekday names, e.g. ('Sat', 'Sun')");
  }
  for (nb::handle day : Items(weekend)) {
    if (!nb::isinstance<nb::str>(day)) {
      throw nb::type_error(("weekend: " + Repr(day) + " is not a weekday name").c_str());
    }
    const std::string name = nb::cast<std::string>(day);
    // Days are joined by a bitwise or, so their order does not matter and naming the same day
    // twice changes nothing.
    c.weekend |= AsArgument("weekend", [&] { return KUtil::ParseWeekday(name); });
  }
  // Dates are collected as given, in the caller's order. Nothing in this function compares them
  // with one another, so a date named in two arguments reaches the Calendar constructor as two
  // entries.
  for (nb::handle day : Items(holidays)) c.holidays.push_back(DateOf(day, "holidays"));
  if (!earlyCloses.is_none()) {
    for (const auto& [date, close] : Pairs(earlyCloses, "early_closes")) {
      // The four values are date, kind, time and template. Only an early close has a time; the
      // other kinds put 0 there, and only special sessions fill the template.
      c.overrides.push_back(
          {DateOf(date, "early_closes"), DayOverrideKind::EarlyClose, TimeOf(close, "early_closes"), {}});
    }
  }
  for (nb::handle day : Items(noNight)) {
    c.overrides.push_back({DateOf(day, "no_night"), DayOverrideKind::NoNight, 0, {}});
  }
  if (!specialSessions.is_none()) {
    for (const auto& [date, sessions] : Pairs(specialSessions, "special_sessions")) {
      // TemplateOf takes either an object or its text here, so a faulty template text is found
      // while the keywords are read, before a calendar is built.
      c.overrides.push_back({DateOf(date, "special_sessions"), DayOverrideKind::Sessions, 0,
                             TemplateOf(sessions, "special_sessions").value});
    }
  }
  return Calendar(c);
}

Calendar ParseCalendarText(const std::string& text, const std::string& source) {
  return Calendar(KUtil::ParseCalendar(text, source));
}

Calendar CalendarFromFile(nb::handle path) {
  // os.fspath passes str through and asks path objects for their text, and raises TypeError for
  // something like an integer. A bare str() would turn any object into a file name.
  const std::string name = nb::cast<std::string>(nb::str(nb::module_::import_("os").attr("fspath")(path)));
  // Binary mode hands the file's bytes to the parser unchanged, line ends included, so the same
  // file gives the same text on each platform.
  std::ifstream in(name, std::ios::binary);
  if (!in) throw InputError("cannot read " + Quote(name));
  std::ostringstream text;
  // An empty file is not treated as unreadable: inserting no characters sets the failure bit of
  // the output stream, not of the file, and the empty text goes on to the parser.
  text << in.rdbuf();
  if (in.bad()) throw InputError("cannot read " + Quote(name));
  // The path takes the place of the source name, which is "calendar" by default when text is
  // parsed directly, so errors in a file can name that file.
  return ParseCalendarText(text.str(), name);
}

// A day the query names, which must be a real date.
template <typename Query>
std::uint32_t DayQuery(const Calendar& c, nb::handle date, const char* direction, Query query) {
  // The date is read and checked before the search starts, so a date that does not exist is
  // reported as such and not as a search that found nothing.
  const std::uint32_t day = DateOf(date, "date");
  const std::uint32_t found = query(c.index, day);
  // InvalidValue is the mark for a search that ran out of years. It is turned into an error here
  // so that Python never receives the mark as if it were a date; next_trading_day and
  // previous_trading_day differ only in the query and the word for the direction.
  if (found == KUtil::InvalidValue) {
    throw InputError("date: the calendar has no trading day " + std::string(direction) + " " +
                     std::to_string(day) + " in the years 100 to 9999");
  }
  return found;
}

// The intervals `of` each trading day from `first` to `last`, in order.
template <typename Of>
Intervals OverDays(const Calendar& c, std::uint32_t first, std::uint32_t last, Of of) {
  // The GIL is given up for the whole walk, so the function passed in must not touch Python
  // objects. Callers turn dates, templates and lengths into C++ values first, and build their
  // Python columns after this returns.
  nb::gil_scoped_release released;
  // A single day skips the list of trading days and is asked about directly, so the answer for a
  // day that does not trade comes from the library call. A range instead visits trading days
  // alone.
  if (first == last) return of(first);  // one day, a trading day or not
  Intervals all;
  for (std::uint32_t day : c.index.GetTradingDays(first, last)) {
    auto some = of(day);
    all.insert(all.end(), some.begin(), some.end());
  }
  return all;
}

// The bar frequency `name`; "day" gives one bar per trading day.
FrequencyType FrequencyOf(const std::string& name) {
  // The mask admits the intraday names and "day". Unlike LengthOf below, this takes no free
  // durations such as "90s", which is why the calls that make bars or slots for users go through
  // LengthOf.
  return AsArgument("freq", [&] {
    return KUtil::ParseFrequencyName(name, KUtil::IntradayFrequencyNames | KUtil::DayFrequencyName);
  });
}

// The bar length `text`: a frequency name, or a duration ("90s", "7min").
KUtil::BarLength LengthOf(const std::string& text) {
  // The result has two parts, a named frequency and a number of seconds. Callers must carry both
  // on: a count of seconds other than 0 means the length is a duration, as the choice in slots
  // shows.
  return AsArgument("freq", [&] { return KUtil::ParseBarLength(text); });
}

// --- the boundary rules by their Python names ---------------------------------

KUtil::BarRules RulesOf(const std::string& breaks, const std::string& sessionEnd,
                        const std::string& label) {
  // Words are compared exactly, so "Start" or an empty text is refused. They are checked in the
  // order breaks, session_end, label, and with several bad words the first of these is the one
  // reported.
  KUtil::BarRules rules;
  if (breaks == "left-out") {
    rules.breaks = KUtil::BreakTicks::LeftOut;
  } else if (breaks == "next-slot") {
    rules.breaks = KUtil::BreakTicks::NextSlot;
  } else {
    throw InputError("breaks: " + Quote(breaks) + " is not 'left-out' or 'next-slot'");
  }
  if (sessionEnd == "last-slot") {
    rules.sessionEnd = KUtil::SessionEndTicks::LastSlot;
  } else if (sessionEnd == "next-slot") {
    rules.sessionEnd = KUtil::SessionEndTicks::NextSlot;
  } else {
    throw InputError("session_end: " + Quote(sessionEnd) + " is not 'last-slot' or 'next-slot'");
  }
  if (label == "start") {
    rules.label = KUtil::BarLabel::SlotStart;
  } else if (label == "end") {
    rules.label = KUtil::BarLabel::SlotEnd;
  } else {
    throw InputError("label: " + Quote(label) + " is not 'start' or 'end'");
  }
  // This is set whatever the words say, so whole histories and single days alike ask the library
  // to check prices and volumes. There is no argument in Python to turn it off.
  rules.checkValues = true;
  return rules;
}

// --- tick columns -------------------------------------------------------------

#if VOKUTIL_PYTHON_ZONES
KUtil::TimestampUnit UnitOf(const std::string& unit) {
  if (unit == "s") return KUtil::TimestampUnit::Seconds;
  if (unit == "ms") return KUtil::TimestampUnit::Milliseconds;
  if (unit == "us") return KUtil::TimestampUnit::Microseconds;
  if (unit == "ns") return KUtil::TimestampUnit::Nanoseconds;
  throw InputError("timestamp_unit: " + Quote(unit) + " is not s, ms, us or ns");
}
#endif

// In a build with zones nothing in this file calls this function, so the attribute keeps the
// compiler from warning about it. In a build without them LocalTimesOf ends here for a timestamp
// column.
[[maybe_unused]] void NoZones() {
  throw InputError(
      "tz: this build of vokutil has no time zones; install a vokutil wheel, or build it from source "
      "with the default -DVOKUTIL_BUILD_ZONE=ON");
}

Out<std::uint32_t> TradingDaysOf(const nb::dict& columns, const Calendar& calendar,
                                 const Template& sessions, std::optional<std::string> tz,
                                 const std::string& unit) {
  // Price and volume are not read, so a dict with times alone is enough. The row count then comes
  // from the timestamp column, or from time when there is none.
  const Ticks t = TicksFrom(columns, false);
  LocalTicks local;
  // The last argument is false, so a stamp that cannot be turned into a local time fails the whole
  // call. HistoryBars passes true and goes on with the other rows.
  LocalTimesOf(t, tz, unit, local, false);
  KUtil::CheckSessionTemplate(sessions.value);
  // There is one element per tick, sized before the GIL is released because the library writes
  // through the bare pointer. Results stay in row order, so the array lines up with the caller's
  // columns.
  std::vector<std::uint32_t> days(t.rows);
  {
    nb::gil_scoped_release released;
    calendar.index.FindTradingDays(sessions.value, t.rows, local.columns.calendarDate,
                                   local.columns.timeOfDay, days.data());
  }
  return ToArray(std::move(days));
}

}  // namespace

BarSettings BarSettingsOf(const std::string& freq, bool fill, const std::string& breaks,
                          const std::string& sessionEnd, const std::string& label) {
  // The length is parsed before the boundary words, so a bad freq is reported ahead of a bad
  // breaks, session_end or label.
  const KUtil::BarLength length = LengthOf(freq);
  BarSettings settings;
  settings.options.freq = length.freq;
  settings.options.fillBars = fill;
  settings.rules = RulesOf(breaks, sessionEnd, label);
  // RulesOf returns a fresh set of rules, so the seconds have to be set after that assignment or
  // they would be overwritten. Leaving this line out would lose a duration such as "90s", of which
  // options.freq holds only the frequency part.
  settings.rules.slotSeconds = length.seconds;
  return settings;
}

// This creates Python objects, so the GIL must be held; callers leave their released scope before
// calling it. The keys are what Python code reads, and some differ from the field names:
// outOfOrder becomes "unsorted".
nb::dict SummaryOf(const KUtil::BarsSummary& s) {
  nb::dict out;
  out["ticks"] = s.ticks;
  out["used"] = s.used;
  out["outside_sessions"] = s.outsideSessions;
  out["non_trading_days"] = s.nonTradingDay;
  out["trade_date_mismatch"] = s.tradeDateMismatch;
  out["invalid_time"] = s.invalidTime;
  out["unsorted"] = s.outOfOrder;
  out["sorted"] = s.sorted;
  out["trading_days"] = s.tradingDays;
  out["bars"] = s.bars;
  // The largest size_t value marks that no row was left out. It becomes None, because as a number
  // it would look like a huge row index; row 0 stays an ordinary answer and is not confused with
  // it.
  out["first_left_out"] =
      s.firstLeftOut == static_cast<size_t>(-1) ? nb::none() : nb::cast(s.firstLeftOut);
  return out;
}

nb::dict BarColumnsOf(KUtil::BarColumns&& bars) {
  // The length is taken before the columns are moved away, since a vector that was moved from can
  // no longer be asked for it. The two sequence columns at the end need it.
  const size_t n = bars.tradeDate.size();
  nb::dict out;
  out["tradeDate"] = ToArray(std::move(bars.tradeDate));
  out["calendarDate"] = ToArray(std::move(bars.calendarDate));
  out["time"] = ToArray(std::move(bars.timeOfDay));
  out["open"] = ToArray(std::move(bars.open));
  out["high"] = ToArray(std::move(bars.high));
  out["low"] = ToArray(std::move(bars.low));
  out["close"] = ToArray(std::move(bars.close));
  out["volume"] = ToArray(std::move(bars.volume));
  out["flags"] = ToArray(std::move(bars.flags));
  // These bars are not numbered.
  out["firstSeq"] = ToArray(std::vector<std::int32_t>(n, -1));
  out["lastSeq"] = ToArray(std::vector<std::int32_t>(n, -1));
  return out;
}

// Only c.bars is moved in the first step, so the extra columns are still whole when their turn
// comes. The bits must be those the bars were built with, because they alone decide which columns
// are handed out.
nb::dict FieldBarColumnsOf(KUtil::InfoBarColumns&& c, std::uint32_t fields) {
  nb::dict table = BarColumnsOf(std::move(c.bars));
  // A field that was not asked for is absent from the dict, not present as an empty column, so
  // each column in the table has one value per bar.
  if (fields & KUtil::InfoFieldTurnover) table["turnover"] = ToArray(std::move(c.turnover));
  if (fields & KUtil::InfoFieldVwap) table["vwap"] = ToArray(std::move(c.vwap));
  if (fields & KUtil::InfoFieldTrades) table["trades"] = ToArray(std::move(c.trades));
  if (fields & KUtil::InfoFieldTicks) table["ticks"] = ToArray(std::move(c.ticks));
  if (fields & KUtil::InfoFieldBuyVolume) table["buyVolume"] = ToArray(std::move(c.buyVolume));
  if (fields & KUtil::InfoFieldSellVolume) table["sellVolume"] = ToArray(std::move(c.sellVolume));
  if (fields & KUtil::InfoFieldFirstTime) table["firstTime"] = ToArray(std::move(c.firstTime));
  if (fields & KUtil::InfoFieldLastTime) table["lastTime"] = ToArray(std::move(c.lastTime));
  if (fields & KUtil::InfoFieldOpenInterest) table["openInterest"] = ToArray(std::move(c.openInterest));
  return table;
}

namespace {

// HistoryBars with the fields `fields` (InfoField* bits) as columns beside
// the bars, the side and openInterest columns read where given.
nb::tuple FieldBars(const nb::dict& columns, const Ticks& t, const LocalTicks& local, const Calendar& calendar,
                    const Template& sessions, const BarSettings& settings, std::uint32_t fields,
                    double multiplier) {
  // These three objects must live until the library call has returned, because the pointers set
  // below look into their data. A column the dict does not have leaves a null pointer.
  const auto side = Optional<std::int8_t>(columns, "side", t.rows);
  const auto openInterest = Optional<double>(columns, "openInterest", t.rows);
  const auto cumulative = Optional<double>(columns, "cumulativeTurnover", t.rows);
  KUtil::BarFieldOptions options;
  options.fields = fields;
  options.multiplier = multiplier;
  KUtil::BarFieldColumns fieldColumns;
  fieldColumns.sides = side ? side->data() : nullptr;
  fieldColumns.openInterest = openInterest ? openInterest->data() : nullptr;
  fieldColumns.cumulativeTurnover = cumulative ? cumulative->data() : nullptr;
  KUtil::FieldBarsResult result;
  {
    nb::gil_scoped_release released;
    // The result is declared outside the released scope, so it survives into the part that needs
    // the GIL again to make dicts. The call takes no thread count; threads given to HistoryBars
    // only serve the time conversion on this path.
    result = KUtil::BuildBarsWithFields(local.columns, calendar.Value(), sessions.value, settings.options,
                                        settings.rules, options, fieldColumns);
  }
  nb::dict summary = SummaryOf(result.summary);
  return nb::make_tuple(FieldBarColumnsOf(std::move(result.bars), fields), summary);
}

// The bars of every trading day of a history, in one library call; a tick
// whose price or volume is no finite number (or a volume below 0) is refused
// by row.
nb::tuple HistoryBars(const nb::dict& columns, const Calendar& calendar, const Template& sessions,
                      const std::string& freq, bool fill, std::optional<std::string> tz,
                      const std::string& unit, const std::string& breaks,
                      const std::string& sessionEnd, const std::string& label, std::uint32_t fields,
                      double multiplier, std::uint32_t threads) {
  // Dates and times of another integer width are read by the library in
  // place; it walks them on one thread.
  const std::optional<WideTicks> wide = fields == 0 && threads == 1 ? WideTicksFrom(columns) : std::nullopt;
  // Options are checked before TicksFrom reads the columns, and once for all paths below, so a bad
  // word gives the same error whichever path the ticks take.
  const BarSettings settings = BarSettingsOf(freq, fill, breaks, sessionEnd, label);
  if (wide) {
    KUtil::BarsResult result;
    {
      nb::gil_scoped_release released;
      // These columns go to the library as they stand, without the LocalTimesOf step. Extra fields
      // or more than one thread rule this path out, because the condition above then leaves wide
      // empty.
      result = KUtil::BuildBars(wide->columns, calendar.Value(), sessions.value, settings.options, settings.rules);
    }
    nb::dict summary = SummaryOf(result.summary);
    return nb::make_tuple(BarColumnsOf(std::move(result.bars)), summary);
  }
  const Ticks t = TicksFrom(columns);
#if VOKUTIL_PYTHON_ZONES
  // Stamps with a zone and no extra fields need no local date and time columns in this function.
  // With fields they take the longer way below, since FieldBars works on LocalTicks; without a
  // zone they do so too, and LocalTimesOf reports the missing tz.
  if (t.timestamp && tz && fields == 0) {
    return StampBars(t, *tz, UnitOf(unit), calendar.Value(), sessions.value, settings, threads);
  }
#endif
  LocalTicks local;
  // Passing true here turns a stamp that cannot be converted into date 0 and time 0, so one bad
  // row in a long history does not stop the call.
  LocalTimesOf(t, tz, unit, local, true, threads);
  if (fields != 0) return FieldBars(columns, t, local, calendar, sessions, settings, fields, multiplier);
  KUtil::BarsResult result;
  {
    nb::gil_scoped_release released;
    result = KUtil::BuildBars(local.columns, calendar.Value(), sessions.value, settings.options, settings.rules,
                              KUtil::BuildOptions{threads});
  }
  nb::dict summary = SummaryOf(result.summary);
  return nb::make_tuple(BarColumnsOf(std::move(result.bars)), summary);
}

// The bars of one trading day whose sessions the caller dates: by default
// exactly as kutil bars makes them (a tick in a break, or at a session's end,
// to the next slot); the ticks must be of that day and in time order.
nb::tuple DayBars(const nb::dict& columns, const std::string& freq, const std::string& tradeDate,
                  const std::string& firstDate, const std::string& resumeDate,
                  const std::vector<std::string>& sessionCodes, const std::string& breaks,
                  const std::string& sessionEnd, const std::string& label) {
  // The day's dates and session codes are checked before any tick is read, so errors in them come
  // first.
  const Day day = DayOf(tradeDate, firstDate, resumeDate, sessionCodes);
  const KUtil::BarLength length = LengthOf(freq);
  KUtil::BarOptions options;
  options.freq = length.freq;
  KUtil::BarRules rules = RulesOf(breaks, sessionEnd, label);
  rules.slotSeconds = length.seconds;
  const Ticks t = TicksFrom(columns);
  // Both columns are needed, since this call has neither a zone nor a calendar to derive them from
  // a stamp. The test stands before LocalTimesOf so that the message can say what a timestamp
  // would need.
  if (!t.calendarDate || !t.time) {
    throw InputError("missing column calendarDate and time (a timestamp column needs a calendar)");
  }
  LocalTicks local;
  LocalTimesOf(t, std::nullopt, "s", local, false);
  KUtil::BarsResult result;
  {
    nb::gil_scoped_release released;
    const std::uint32_t* date = local.columns.calendarDate;
    const std::uint32_t* time = local.columns.timeOfDay;
    for (size_t i = 0; i < t.rows; ++i) {
      // A tradeDate column is optional, but when it is there each row is compared with the one day
      // being built. In a history the summary has a count for such mismatches instead.
      if (t.tradeDate) CheckTradeDate(i, (*t.tradeDate)(i), day.tradeDate);
      // Rows are compared by date first and by time only within the same date: 20240105 23:59:59
      // followed by 20240106 00:00:00 is in order, while 09:30:00 followed by 09:29:59 on one date
      // is not. Equal moments pass, and row 0 has nothing before it.
      if (i > 0 && (date[i] < date[i - 1] || (date[i] == date[i - 1] && time[i] < time[i - 1]))) {
        // This throws while the GIL is released. That works because the exception is plain C++ and
        // the scope takes the GIL back as it unwinds, so nothing that touches Python may be added
        // to this message. Rows are counted from 0.
        throw InputError("row " + std::to_string(i) + ": time " + std::to_string(date[i]) + " " +
                         TimeText(time[i]) + " is earlier than the row before; rows must be in time order");
      }
    }
    // The sessions come from the dates and codes the caller gave, with no calendar involved, so
    // holidays and early closes play no part unless the caller has put them into those arguments.
    const Intervals sessions =
        KUtil::GetTradeTime(day.tradeDate, day.firstDate, day.resumeDate, day.codes);
    result = KUtil::BuildDayBars(local.columns, sessions, options, rules);
  }
  nb::dict summary = SummaryOf(result.summary);
  return nb::make_tuple(BarColumnsOf(std::move(result.bars)), summary);
}

// The library call of HistoryBars alone, its result dropped: what the
// benchmarks set the module's bars() against.
void HistoryBarsCall(const nb::dict& columns, const Calendar& calendar, const Template& sessions,
                     const std::string& freq) {
  const Ticks t = TicksFrom(columns);
  LocalTicks local;
  LocalTimesOf(t, std::nullopt, "s", local, false);
  KUtil::BarOptions options;
  // Only named frequencies work here, not durations, and no boundary rules are passed, so the
  // library's defaults apply. Its times are therefore comparable with history_bars only for
  // matching settings.
  options.freq = FrequencyOf(freq);
  // This is declared last and so destroyed first: the GIL is held again before the column objects
  // above it are let go.
  nb::gil_scoped_release released;
  KUtil::BuildBars(local.columns, calendar.Value(), sessions.value, options);
}

}  // namespace

// The tick columns; price and volume only `withValues` (a tick's trading
// day needs its time alone).
Ticks TicksFrom(const nb::dict& columns, bool withValues) {
  Ticks t;
  // One column fixes the row count, and the others are then read against it: price when values are
  // wanted, otherwise timestamp if the dict has it, otherwise time.
  t.rows = Rows(columns, withValues ? "price" : columns.contains("timestamp") ? "timestamp" : "time");
  if (withValues) {
    t.price = Column<double>(columns, "price", t.rows);
    t.volume = Column<double>(columns, "volume", t.rows);
  }
  // Date, time and stamp columns of any integer width reach the library's
  // pass as they are.
  t.calendarDate = OptionalIntegers<std::uint32_t>(columns, "calendarDate", t.rows);
  // A missing column is no error at this point, because which ones are needed depends on the
  // caller. LocalTimesOf later insists on a timestamp or on both calendarDate and time.
  t.time = OptionalIntegers<std::uint32_t>(columns, "time", t.rows);
  t.tradeDate = OptionalIntegers<std::uint32_t>(columns, "tradeDate", t.rows);
  t.timestamp = OptionalIntegers<std::int64_t>(columns, "timestamp", t.rows);
  return t;
}

// This fills local.columns with bare pointers, either into the arrays of t or into the two stores
// of local. Both objects must therefore outlive each use of the columns, and the stores must not
// be resized afterwards.
void LocalTimesOf(const Ticks& t, const std::optional<std::string>& tz, const std::string& unit,
                  LocalTicks& local, bool invalidAsZero, std::uint32_t threads) {
  // A timestamp column takes precedence: when it is present, calendarDate and time are not looked
  // at, even if the dict holds them too.
  if (t.timestamp) {
    if (!tz) throw InputError("tz: give the exchange's time zone for a timestamp column");
#if VOKUTIL_PYTHON_ZONES
    const KUtil::TimestampUnit u = UnitOf(unit);
    // Both stores get their full size before the conversion starts, because it writes rows through
    // bare pointers and a later resize could move the memory under them.
    local.dateStore.resize(t.rows);
    local.timeStore.resize(t.rows);
    const std::int64_t* stamps = t.timestamp->data();
    {
      nb::gil_scoped_release released;
      try {
        ToLocalTimesOnThreads(*tz, u, stamps, t.rows, local.dateStore.data(), local.timeStore.data(), threads);
      } catch (const std::out_of_range&) {
        // Out of range is the one failure handled here; others leave the function at once. The row
        // by row pass starts again from row 0 and writes each row anew, so it does not matter how
        // far the first attempt got. It costs time only when a bad stamp exists.
        if (!invalidAsZero) throw;
        for (size_t i = 0; i < t.rows; ++i) {
          try {
            const KUtil::LocalTime at = KUtil::ToLocalTime(*tz, u, stamps[i]);
            local.dateStore[i] = at.calendarDate;
            local.timeStore[i] = at.timeOfDay;
          } catch (const std::out_of_range&) {
            // Both values are set together, so a row never keeps half of a conversion. Date 0 is
            // no real yyyymmdd date, and the row stays in place so that the columns keep their
            // length and row numbers.
            local.dateStore[i] = 0;
            local.timeStore[i] = 0;
          }
        }
      }
    }
    local.columns.calendarDate = local.dateStore.data();
    local.columns.timeOfDay = local.timeStore.data();
    // Local times can repeat when clocks are turned back: if 02:00 becomes 01:00, two stamps an
    // hour apart can both read 01:30. The stamps themselves still differ, so they go along as the
    // key for the order.
    local.columns.orderKey = stamps;
#else
    (void)unit;
    (void)local;
    (void)invalidAsZero;
    (void)threads;
    NoZones();
#endif
  } else {
    // Either column alone is not enough, since a tick's moment needs its date as well as its time.
    if (!t.calendarDate || !t.time) throw InputError("missing column calendarDate and time, or timestamp");
    local.columns.calendarDate = t.calendarDate->data();
    local.columns.timeOfDay = t.time->data();
  }
  local.columns.count = t.rows;
  // Columns that were not read become null pointers: price and volume when TicksFrom was called
  // without values, and tradeDate below when the dict has none.
  local.columns.price = t.price ? t.price->data() : nullptr;
  local.columns.volume = t.volume ? t.volume->data() : nullptr;
  local.columns.tradeDate = t.tradeDate ? t.tradeDate->data() : nullptr;
}

std::pair<std::uint32_t, std::uint32_t> MomentOf(const nb::dict& columns, const std::optional<std::string>& tz,
                                                 const std::string& unit) {
  const Ticks t = TicksFrom(columns, false);
  // An empty column is refused as well as a longer one, which is what makes reading element 0
  // below valid.
  if (t.rows != 1) throw std::invalid_argument("moment: give one moment");
  LocalTicks local;
  LocalTimesOf(t, tz, unit, local, false);
  // The two numbers are copied into the pair here, because the memory behind the pointers belongs
  // to t and local and ends with this function.
  return {local.columns.calendarDate[0], local.columns.timeOfDay[0]};
}

// The types of the stubs' arguments that the bindings take as any object and
// read themselves: a date as DateOf reads it, a table kind, a bar length.
#define VOKUTIL_DATE "int | str | datetime.date | numpy.datetime64"
#define VOKUTIL_TEMPLATE "SessionTemplate | str"
#define VOKUTIL_PATH "str | os.PathLike[str]"
#define VOKUTIL_OUTPUT "typing.Literal['arrow', 'pandas', 'polars', 'numpy', 'same']"
// The kind of table is picked by the output argument while the program runs, so the stub cannot
// name one type. These macros are string literals that the compiler joins into the nb::sig texts,
// and they are undefined again at the end.
#define VOKUTIL_TABLE "typing.Any"

// Both classes are registered before the functions that take them, so nanobind knows their Python
// names when it writes the signatures of those functions.
void AddCalendar(nb::module_& m) {
  using namespace nb::literals;
  // nanobind hands __init__ and __setstate__ raw storage, so both construct the object in place
  // with placement new. Equality, hash and pickle all go through the same text, which keeps equal
  // templates at equal hashes; change one and the others must follow.
  nb::class_<Template>(m, "SessionTemplate",
                       "A product's sessions, the same on every ordinary trading day.\n\n"
                       "Build one from its text with :meth:`parse` (the syntax of ``kutil`` and of\n"
                       "the calendar file), or from session codes::\n\n"
                       "    SessionTemplate.parse(\"21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00; \"\n"
                       "                          \"night=previous-trading-day\")\n"
                       "    SessionTemplate([21002400, 230, 9001015], night_count=2)\n\n"
                       "codes are start hhmm * 10000 + end hhmm, night sessions first; night_count\n"
                       "says how many leading codes lie before the trading day's own date; the night\n"
                       "opens on the evening of the previous trading day (\"previous-trading-day\":\n"
                       "a Friday night belongs to Monday) or of the previous calendar day\n"
                       "(\"previous-calendar-day\"). Templates compare equal when their texts do,\n"
                       "and pickle.")
      .def(nb::init<>())
      .def("__init__",
           [](Template* self, const std::vector<std::int32_t>& codes, std::uint32_t nightCount,
              const std::string& opening) { new (self) Template(TemplateOfCodes(codes, nightCount, opening)); },
           "codes"_a, nb::kw_only(), "night_count"_a = 0, "night_opening"_a = kPreviousTradingDay)
      .def_static("parse", &ParseTemplate, "text"_a,
                  "The template of a text such as ``\"21:00-02:30,09:00-10:15; night=previous-trading-day\"``.")
      .def_static("of", [](nb::handle value) { return TemplateOf(value, "template"); },
                  nb::sig("def of(value: " VOKUTIL_TEMPLATE ") -> SessionTemplate"), "value"_a,
                  "`value` itself when it is a SessionTemplate, else the template of its text.")
      .def_prop_ro("codes", [](const Template& t) { return t.value.sessionCodes; })
      .def_prop_ro("night_count", [](const Template& t) { return t.value.nightCount; })
      .def_prop_ro("night_opening",
                   [](const Template& t) {
                     return std::string(t.value.nightOpening == NightOpening::PreviousTradingDay
                                            ? kPreviousTradingDay
                                            : kPreviousCalendarDay);
                   })
      .def("text", &Template::Text, "The template's text, which :meth:`parse` reads back.")
      .def("__str__", &Template::Text)
      .def("__repr__", [](const Template& t) { return "SessionTemplate.parse(" + Quote(t.Text()) + ")"; })
      .def("__eq__",
           [](const Template& a, nb::handle b) {
             // The type test comes first, because the cast to a Template would fail for other
             // objects. Comparing with something else, even with the template's own text, gives
             // False.
             return nb::isinstance<Template>(b) && a.Text() == nb::cast<const Template&>(b).Text();
           })
      .def("__hash__", [](const Template& t) { return nb::hash(nb::str(t.Text().c_str())); })
      .def("__getstate__", &Template::Text)
      .def("__setstate__",
           [](Template& t, const std::string& text) { new (&t) Template(ParseTemplate(text)); });

  // Calendars follow the same pattern as templates: text decides equality, hash and pickled state.
  // Unpickling parses that text and builds the index again, so the index itself is never stored.
  nb::class_<Calendar>(m, "Calendar",
                       "The trading days of an exchange: weekends, holidays and per-date overrides.\n\n"
                       "Read one from its CSV text (:meth:`parse`) or file (:meth:`from_file`; the format\n"
                       "of docs/CALENDAR.md), or build it here from keywords, each value read by the\n"
                       "calendar file's rules:\n\n"
                       "weekend: weekday names that never trade, ``\"Sun\"`` .. ``\"Sat\"`` or in full\n"
                       "(default Saturday, Sunday); holidays: dates that do not trade (yyyymmdd numbers,\n"
                       "yyyymmdd or yyyy-mm-dd text, ``datetime.date``); early_closes: trading days whose\n"
                       "sessions on their own date end at that time at the latest (``\"11:30\"`` or\n"
                       "hhmmss); no_night: trading days without a night session; special_sessions:\n"
                       "trading days that trade other sessions (a SessionTemplate or its text; a\n"
                       "weekend date becomes a trading day).\n\n"
                       "The calendar is checked as the library checks one (a date named twice, an\n"
                       "early close on a day that does not trade, ...) and indexed once, so every\n"
                       "query on it costs the same with thousands of holidays as with none. Calendars\n"
                       "compare equal when their texts (:meth:`text`) do, and pickle.")
      .def("__init__",
           [](Calendar* self, nb::handle weekend, nb::handle holidays, nb::handle earlyCloses,
              nb::handle noNight, nb::handle specialSessions) {
             // The keywords are read as the argument of the constructor, so when one of them is
             // bad the exception comes before a Calendar exists in that storage.
             new (self) Calendar(CalendarOfKeywords(weekend, holidays, earlyCloses, noNight, specialSessions));
           },
           nb::sig("def __init__(self, *, weekend: collections.abc.Iterable[str] = ('Sat', 'Sun'), "
                   "holidays: collections.abc.Iterable[" VOKUTIL_DATE "] = (), "
                   "early_closes: collections.abc.Mapping[" VOKUTIL_DATE ", str | int] | None = None, "
                   "no_night: collections.abc.Iterable[" VOKUTIL_DATE "] = (), "
                   "special_sessions: collections.abc.Mapping[" VOKUTIL_DATE ", " VOKUTIL_TEMPLATE
                   "] | None = None) -> None"),
           nb::kw_only(), "weekend"_a = nb::make_tuple("Sat", "Sun"), "holidays"_a = nb::tuple(),
           "early_closes"_a.none() = nb::none(), "no_night"_a = nb::tuple(),
           "special_sessions"_a.none() = nb::none())
      .def_static("parse", &ParseCalendarText, "text"_a, "source"_a = "calendar",
                  "The calendar of a CSV text; errors name `source` and the line.")
      .def_static("from_file", &CalendarFromFile, nb::sig("def from_file(path: " VOKUTIL_PATH ") -> Calendar"),
                  "path"_a, "The calendar of a CSV file (docs/CALENDAR.md).")
      .def_static("load", &CalendarFromFile, nb::sig("def load(path: " VOKUTIL_PATH ") -> Calendar"), "path"_a,
                  "The same as :meth:`from_file`.")
      .def("text", &Calendar::Text, "The calendar's CSV text, which :meth:`parse` reads back.")
      .def("__repr__", [](const Calendar& c) { return "Calendar.parse(" + Quote(c.Text()) + ")"; })
      .def("__eq__",
           [](const Calendar& a, nb::handle b) {
             return nb::isinstance<Calendar>(b) && a.Text() == nb::cast<const Calendar&>(b).Text();
           })
      .def("__hash__", [](const Calendar& c) { return nb::hash(nb::str(c.Text().c_str())); })
      .def("__getstate__", &Calendar::Text)
      .def("__setstate__",
           [](Calendar& c, const std::string& text) { new (&c) Calendar(KUtil::ParseCalendar(text)); })
      .def("is_trading_day",
           [](const Calendar& c, nb::handle date) { return c.index.IsTradingDay(DateOf(date, "date")); },
           nb::sig("def is_trading_day(self, date: " VOKUTIL_DATE ") -> bool"), "date"_a,
           "True when `date` is a trading day; ValueError when it is no real date.")
      .def("next_trading_day",
           [](const Calendar& c, nb::handle date) {
             return DayQuery(c, date, "after", [](const KUtil::IndexedCalendar& i, std::uint32_t d) {
               return i.NextTradingDay(d);
             });
           },
           nb::sig("def next_trading_day(self, date: " VOKUTIL_DATE ") -> int"), "date"_a,
           "The first trading day after `date`, as yyyymmdd.")
      .def("previous_trading_day",
           [](const Calendar& c, nb::handle date) {
             return DayQuery(c, date, "before", [](const KUtil::IndexedCalendar& i, std::uint32_t d) {
               return i.PreviousTradingDay(d);
             });
           },
           nb::sig("def previous_trading_day(self, date: " VOKUTIL_DATE ") -> int"), "date"_a,
           "The last trading day before `date`, as yyyymmdd.")
      .def("trading_days",
           [](const Calendar& c, nb::handle start, nb::handle end) {
             // Both dates are read here while the GIL is held, each under its own name, so an
             // error tells which end of the range was wrong.
             const std::uint32_t first = DateOf(start, "start");
             const std::uint32_t last = DateOf(end, "end");
             // The vector lives outside the released scope: the library fills it without the GIL,
             // and the array is made from it once the GIL is held again.
             std::vector<std::uint32_t> days;
             {
               nb::gil_scoped_release released;
               days = c.index.GetTradingDays(first, last);
             }
             return ToArray(std::move(days));
           },
           nb::sig("def trading_days(self, start: " VOKUTIL_DATE ", end: " VOKUTIL_DATE
                   ") -> numpy.typing.NDArray[numpy.uint32]"),
           "start"_a, "end"_a, "The trading days from `start` to `end`, both included, as uint32 yyyymmdd.")
      .def("trading_day_dates",
           [](const Calendar& c, nb::handle day, nb::handle sessions) {
             const Template t = TemplateOf(sessions, "template");
             const auto dates = c.index.TradingDayDates(t.value, DateOf(day, "trade_date"));
             // For a day that does not trade the first date is InvalidValue. Testing it here gives
             // Python None, where the bare pair would look like two dates.
             return dates.first == KUtil::InvalidValue ? nb::object(nb::none()) : nb::cast(dates);
           },
           nb::sig("def trading_day_dates(self, trade_date: " VOKUTIL_DATE ", template: " VOKUTIL_TEMPLATE
                   ") -> tuple[int, int] | None"),
           "trade_date"_a, "template"_a,
           "The first and last calendar date that can hold ticks of trading day `trade_date`\n"
           "under `template` (its first session's start and last session's end), or None when\n"
           "it does not trade.")
      .def("sessions",
           [](const Calendar& c, nb::handle start, nb::handle sessions, nb::handle end,
              nb::handle output) {
             nb::module_ convert = nb::module_::import_("vokutil._convert");
             // The output kind is checked before anything is computed, so a misspelt one fails at
             // once and not after a long range. The helper module is imported inside the call, so
             // loading the extension does not need it.
             convert.attr("check_output")(output);
             const Template t = TemplateOf(sessions, "template");
             const std::uint32_t first = DateOf(start, "trade_date");
             // Without an end the range is one day, which OverDays passes straight to the library.
             // Giving an end equal to the start takes the same path and has the same result.
             const std::uint32_t last = end.is_none() ? first : DateOf(end, "end");
             // The lambda runs without the GIL, so it uses only the C++ template and index
             // prepared above. IntervalColumns makes Python arrays and runs after OverDays has
             // returned and taken the GIL back.
             nb::dict columns = IntervalColumns(OverDays(c, first, last, [&](std::uint32_t day) {
               return c.index.GetTradingDaySessions(t.value, day);
             }));
             return convert.attr("result")(columns, output);
           },
           nb::sig("def sessions(self, trade_date: " VOKUTIL_DATE ", template: " VOKUTIL_TEMPLATE
                   ", *, end: " VOKUTIL_DATE " | None = None, output: " VOKUTIL_OUTPUT " = 'arrow') -> "
                   VOKUTIL_TABLE),
           "trade_date"_a, "template"_a, nb::kw_only(), "end"_a.none() = nb::none(),
           "output"_a = "arrow",
           "The dated sessions of a trading day (none when it does not trade), or with\n"
           "`end` of every trading day from `trade_date` to `end`, in order: columns\n"
           "tradeDate, startDate, startTime, endDate, endTime, as the table kind `output`.")
      .def("slots",
           [](const Calendar& c, nb::handle start, nb::handle sessions, nb::handle freqGiven,
              nb::handle end, nb::handle output) {
             nb::module_ convert = nb::module_::import_("vokutil._convert");
             convert.attr("check_output")(output);
             // freq may be text, a timedelta or a numpy timedelta64; the helper turns each into
             // text, so LengthOf stays the one place that decides which lengths exist.
             const std::string freq = nb::cast<std::string>(convert.attr("freq_text")(freqGiven));
             const Template t = TemplateOf(sessions, "template");
             const KUtil::BarLength length = LengthOf(freq);
             const std::uint32_t first = DateOf(start, "trade_date");
             const std::uint32_t last = end.is_none() ? first : DateOf(end, "end");
             nb::dict columns = IntervalColumns(OverDays(c, first, last, [&](std::uint32_t day) {
               // Seconds other than 0 mean a duration and choose the overload that takes a number
               // of seconds; 0 means a named frequency. Testing freq instead would not tell the
               // two apart here. Both overloads use c.Value(), the plain calendar, and not the
               // index.
               return length.seconds != 0 ? KUtil::GetTradingDaySlots(length.seconds, c.Value(), t.value, day)
                                          : KUtil::GetTradingDaySlots(length.freq, c.Value(), t.value, day);
             }));
             return convert.attr("result")(columns, output);
           },
           nb::sig("def slots(self, trade_date: " VOKUTIL_DATE ", template: " VOKUTIL_TEMPLATE
                   ", freq: str | datetime.timedelta | numpy.timedelta64, *, end: " VOKUTIL_DATE
                   " | None = None, output: " VOKUTIL_OUTPUT " = 'arrow') -> " VOKUTIL_TABLE),
           "trade_date"_a, "template"_a, "freq"_a, nb::kw_only(), "end"_a.none() = nb::none(),
           "output"_a = "arrow",
           "The bar slots of `freq` over the dated sessions of a trading day, or with `end`\n"
           "of every trading day from `trade_date` to `end`; the columns of :meth:`sessions`.\n"
           "`freq` is any bar length that :func:`vokutil.bars` takes.");

  // The name is parsed and then written back from the frequency, so the caller gets the library's
  // spelling and not an echo of the input.
  m.def("parse_frequency_name",
        [](const std::string& name) { return KUtil::FrequencyName(FrequencyOf(name)); }, "name"_a,
        "The library's name of bar frequency `name` (``\"1s\"`` .. ``\"240m\"``, ``\"day\"``);\n"
        "ValueError listing the names for any other.");
  // Here tz may be None but has no default, like timestamp_unit, so the Python caller has to pass
  // both each time.
  m.def("trading_days_of", &TradingDaysOf, "ticks"_a, "calendar"_a, "template"_a, "tz"_a.none(),
        "timestamp_unit"_a);
  // The defaults of 0 fields and 1 thread are what allow HistoryBars to try columns of other
  // integer widths. The words for breaks, session_end and label have no default at this level.
  m.def("history_bars", &HistoryBars, "ticks"_a, "calendar"_a, "template"_a, "freq"_a, "fill"_a,
        "tz"_a.none(), "timestamp_unit"_a, "breaks"_a, "session_end"_a, "label"_a, "fields"_a = 0u,
        "multiplier"_a = 1.0, "threads"_a = 1);
  m.def("_history_bars_call", &HistoryBarsCall, "ticks"_a, "calendar"_a, "template"_a, "freq"_a);
  // No zone, unit or calendar is taken, in line with DayBars refusing ticks that have a timestamp
  // but no date and time. Dates and sessions arrive as text, not as the freer date types the
  // Calendar methods read.
  m.def("day_bars", &DayBars, "ticks"_a, "freq"_a, "trade_date"_a, "first_date"_a,
        "resume_date"_a, "sessions"_a, "breaks"_a, "session_end"_a, "label"_a);
}

#undef VOKUTIL_DATE
#undef VOKUTIL_TEMPLATE
#undef VOKUTIL_PATH
#undef VOKUTIL_OUTPUT
#undef VOKUTIL_TABLE

}  // namespace vokutil_python
