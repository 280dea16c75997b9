// The one-day tools that still run on kutil's sources: its session-code
// parser and its slot groups. Being switched to the library's session
// grammar and one-day bars.
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "bindings.h"
#include "columns.h"
#include "kutil_day.h"
#include "slot_bars.h"
#include "text.h"
#include "words.h"

namespace vokutil_python {
namespace {

// Reads one trading day from text dates and session codes, and gives its session intervals, its
// bar slots at a frequency, or second bars merged onto those slots. Each of these requests starts
// at DayOf, which throws std::invalid_argument naming the bad argument, and SlotsOf then derives
// the slots. Coarsen also converts the bars, holds them to the day's trading date and feeds them
// in row order to a SlotGroups whose callback collects the merged bars. The GIL is let go just for
// that merging.
std::uint32_t DateArgument(const char* argument, const std::string& text) {
  if (const auto date = kutil::ParseDate(text)) return *date;
  throw std::invalid_argument(std::string(argument) + ": " + Quote(text) +
                              " is not a date yyyymmdd");
}

// Rethrows the parser's error as std::invalid_argument, with the name of the Python argument in
// place of the command-line option.
std::vector<std::int32_t> SessionCodes(const std::vector<std::string>& sessions) {
  try {
    return kutil::ParseSessionCodes(sessions);
  } catch (const kutil::InputError& e) {
    // Every message of the parser starts with kutil's option.
    const std::string what = e.what();
    const std::string option = "--sessions: ";
    // "--sessions: x" becomes "sessions: x"; a message without that prefix is kept whole behind
    // "sessions: ".
    throw std::invalid_argument(
        "sessions: " + (what.compare(0, option.size(), option) == 0 ? what.substr(option.size()) : what));
  }
}

Intervals SlotsOf(const kutil::TradingDay& day, const std::string& freq) {
  const FrequencyType frequency = AsArgument(
      "freq", [&] { return KUtil::ParseFrequencyName(freq, KUtil::IntradayFrequencyNames); });
  Intervals slots =
      KUtil::GetSecTradeTime(frequency, day.tradeDate, day.firstDate, day.resumeDate, day.codes);
  // Refused here, so DaySlots and Coarsen go on with at least one slot.
  if (slots.empty()) throw std::invalid_argument("sessions: the sessions give no bar slots");
  return slots;
}

// Second bars of one day merged onto coarser slots, as kutil bars --coarsen
// places them: each slot's bars through MergeHighFreqSecK, bars outside the
// slots left out.
nb::dict Coarsen(const nb::dict& bars, const std::string& freq, const std::string& tradeDate,
                 const std::string& firstDate, const std::string& resumeDate,
                 const std::vector<std::string>& sessions) {
  // The day and the frequency are judged before the bars are read, so a bad argument is reported
  // ahead of a bad row.
  const kutil::TradingDay day = DayOf(tradeDate, firstDate, resumeDate, sessions);
  const Intervals slots = SlotsOf(day, freq);
  const std::vector<sec_K> values = SecBarsFrom(bars);
  // Rows are counted from 0 in the message, and the first bar of another trading date stops the
  // call before any merging.
  for (size_t i = 0; i < values.size(); ++i) CheckTradeDate(i, values[i].time.tradeDate, day.tradeDate);
  // Declared outside the block because the callback fills it without the GIL and the arrays are
  // made from it once the GIL is back.
  std::vector<sec_K> coarse;
  {
    nb::gil_scoped_release released;
    using Shared = std::shared_ptr<const sec_K>;
    // The callback holds `slots` and `coarse` by reference, so both must be declared before
    // `groups` and outlive it. A group that merges to nothing adds no row.
    kutil::SlotGroups<Shared> groups(slots, [&](size_t slot, std::vector<Shared>& group) {
      if (const auto merged = kutil::CoarseSlotBar(group, slots, slot)) coarse.push_back(*merged);
    });
    // The groups hold shared pointers, so each bar is copied into one of its own.
    for (const sec_K& bar : values) groups.Add(bar.time, std::make_shared<const sec_K>(bar));
    // Ends the input, so it must follow the last Add and come before `coarse` is read.
    groups.Finish();
  }
  return SecBarColumns(coarse);
}

}  // namespace

kutil::TradingDay DayOf(const std::string& tradeDate, const std::string& firstDate,
                        const std::string& resumeDate, const std::vector<std::string>& sessions) {
  // Tested ahead of the parsing, so an empty text is reported as missing and not as a malformed
  // date.
  if (tradeDate.empty()) throw std::invalid_argument("trade_date is required");
  kutil::TradingDay day;
  day.tradeDate = DateArgument("trade_date", tradeDate);
  // Needs day.tradeDate already set, since an empty first or resume date takes its value.
  day.firstDate = firstDate.empty() ? day.tradeDate : DateArgument("first_date", firstDate);
  day.resumeDate = resumeDate.empty() ? day.tradeDate : DateArgument("resume_date", resumeDate);
  day.codes = SessionCodes(sessions);
  // An empty result is refused here, so callers can count on at least one session code.
  if (day.codes.empty()) throw std::invalid_argument("sessions: no session given");
  return day;
}

void CheckTradeDate(size_t row, std::uint32_t tradeDate, std::uint32_t expected) {
  if (tradeDate != expected) {
    throw std::invalid_argument("row " + std::to_string(row) + ": trading date " +
                                std::to_string(tradeDate) + " is not trade_date " +
                                std::to_string(expected));
  }
}

Intervals DaySessions(const std::string& tradeDate, const std::string& firstDate,
                      const std::string& resumeDate, const std::vector<std::string>& sessions) {
  const kutil::TradingDay day = DayOf(tradeDate, firstDate, resumeDate, sessions);
  return KUtil::GetTradeTime(day.tradeDate, day.firstDate, day.resumeDate, day.codes);
}

// Uses the same SlotsOf as Coarsen, so for equal arguments the slots returned here are the ones
// its bars are merged onto.
Intervals DaySlots(const std::string& freq, const std::string& tradeDate,
                   const std::string& firstDate, const std::string& resumeDate,
                   const std::vector<std::string>& sessions) {
  return SlotsOf(DayOf(tradeDate, firstDate, resumeDate, sessions), freq);
}

void AddKutilDay(nb::module_& m) {
  using namespace nb::literals;
  // Serves the module's other functions too, not just coarsen. An exception of another type leaves
  // the rethrow uncaught and passes on to the next translator.
  nb::register_exception_translator([](const std::exception_ptr& p, void*) {
    try {
      std::rethrow_exception(p);
    } catch (const kutil::InputError& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    }
  });
  m.def("coarsen", &Coarsen, "bars"_a, "freq"_a, "trade_date"_a, "first_date"_a,
        "resume_date"_a, "sessions"_a);
}

}  // namespace vokutil_python
