// The one-day tools: a day's dated sessions and bar slots, and finer bars
// merged onto its coarser slots, through the library's session grammar.
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <memory>

#include "bindings.h"
#include "columns.h"
#include "one_day.h"
#include "words.h"

namespace vokutil_python {
namespace {

// The library's rule, in the words kutil gives for its date options.
std::uint32_t DateArgument(const char* argument, const std::string& text) {
  try {
    return KUtil::ParseCalendarDate(text);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument(std::string(argument) + ": " + Quote(text) + " is not a date yyyymmdd");
  }
}

// The slots of any bar length but a day, the lengths kutil's --freq takes.
Intervals SlotsOf(const Day& day, const std::string& freq) {
  const KUtil::BarLength length = AsArgument("freq", [&] { return KUtil::ParseBarLength(freq); });
  if (length.freq == FreqDay) {
    throw std::invalid_argument("freq: " + Quote(freq) + " is a day, which has no bar slots; give 1s .. 240m "
                                "or a length under a day, as 90s or 7min");
  }
  Intervals slots =
      KUtil::GetSecTradeTime(length, day.tradeDate, day.firstDate, day.resumeDate, day.codes);
  if (slots.empty()) throw std::invalid_argument("sessions: the sessions give no bar slots");
  return slots;
}

// Second bars of one day merged onto coarser slots, as kutil bars --coarsen
// places them: a bar in a gap to the next slot, bars outside the slots left
// out.
nb::dict Coarsen(const nb::dict& bars, const std::string& freq, const std::string& tradeDate,
                 const std::string& firstDate, const std::string& resumeDate,
                 const std::vector<std::string>& sessions) {
  const Day day = DayOf(tradeDate, firstDate, resumeDate, sessions);
  const Intervals slots = SlotsOf(day, freq);
  const std::vector<sec_K> values = SecBarsFrom(bars);
  for (size_t i = 0; i < values.size(); ++i) CheckTradeDate(i, values[i].time.tradeDate, day.tradeDate);
  std::vector<std::shared_ptr<const sec_K>> coarse;
  {
    nb::gil_scoped_release released;
    std::vector<std::shared_ptr<const sec_K>> shared;
    shared.reserve(values.size());
    for (const sec_K& bar : values) shared.push_back(std::make_shared<const sec_K>(bar));
    coarse = KUtil::CoarsenSlotBars(shared, slots);
  }
  return SecBarColumns(coarse);
}

}  // namespace

Day DayOf(const std::string& tradeDate, const std::string& firstDate, const std::string& resumeDate,
          const std::vector<std::string>& sessions) {
  if (tradeDate.empty()) throw std::invalid_argument("trade_date is required");
  Day day;
  day.tradeDate = DateArgument("trade_date", tradeDate);
  day.firstDate = firstDate.empty() ? day.tradeDate : DateArgument("first_date", firstDate);
  day.resumeDate = resumeDate.empty() ? day.tradeDate : DateArgument("resume_date", resumeDate);
  std::string text;
  for (const std::string& session : sessions) text += (text.empty() ? "" : ",") + session;
  day.codes = AsArgument("sessions", [&] { return KUtil::ParseSessionCodes(text); });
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
  const Day day = DayOf(tradeDate, firstDate, resumeDate, sessions);
  return KUtil::GetTradeTime(day.tradeDate, day.firstDate, day.resumeDate, day.codes);
}

Intervals DaySlots(const std::string& freq, const std::string& tradeDate,
                   const std::string& firstDate, const std::string& resumeDate,
                   const std::vector<std::string>& sessions) {
  return SlotsOf(DayOf(tradeDate, firstDate, resumeDate, sessions), freq);
}

void AddOneDay(nb::module_& m) {
  using namespace nb::literals;
  m.def("coarsen", &Coarsen, "bars"_a, "freq"_a, "trade_date"_a, "first_date"_a,
        "resume_date"_a, "sessions"_a);
}

}  // namespace vokutil_python
