// kutil demo: the whole pipeline on a built-in trading day. Ticks are drawn
// from a fixed-seed generator, so every run prints the same thing.
#include <algorithm>
#include <chrono>
#include <iostream>
#include <sstream>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "options.h"
#include "records_io.h"
#include "text.h"

namespace kutil {
namespace {

using SharedBars = std::vector<std::shared_ptr<const sec_K>>;

// The sample day: a night session from 21:00 on the evening before to 02:30,
// then three day sessions.
constexpr std::uint32_t kTradeDate = 20240314;
// Calendar date of the evening part of the night session. Bars from midnight on carry kTradeDate
// as their calendar date instead, which is why the table around midnight in MinuteBars has to test
// both dates.
constexpr std::uint32_t kNightDate = 20240313;
constexpr std::uint32_t kHistoryStart = 20240205;  // a Monday, six weeks back
const std::vector<std::string> kSessions = {"21:00-02:30", "09:00-10:15", "10:30-11:30",
                                            "13:30-15:00"};

// A small deterministic generator (64-bit LCG, high bits out), the same on
// every platform, unlike the standard distributions.
class Generator {
 public:
  // The same seed replays the same draws, so prices and volumes depend on the number and order of
  // calls. One extra draw anywhere shifts everything generated after it.
  explicit Generator(std::uint64_t seed) : state_(seed) {}
  // A number from 0 to n - 1.
  std::uint32_t Below(std::uint32_t n) {
    // Unsigned overflow wraps by definition, so the multiplication works modulo 2^64 on every
    // platform.
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of such a generator repeat with short periods, so the top 31 bits are used. n
    // must not be 0, since it is the divisor.
    return static_cast<std::uint32_t>((state_ >> 33) % n);
  }
  // A step from -reach to +reach.
  int Step(int reach) {
    // With a reach of 2, Below(5) gives 0 to 4, and taking off 2 leaves -2 to +2. The reach must
    // not be negative, because it is cast to unsigned first.
    return static_cast<int>(Below(2 * static_cast<std::uint32_t>(reach) + 1)) - reach;
  }

 private:
  std::uint64_t state_;
};

// Adds seconds to a clock time written as the number HHMMSS, by way of seconds since midnight.
// 213059 plus 1 becomes 77460 seconds and comes back as 213100. Nothing wraps at midnight: 235959
// plus 1 would give 240000. MinuteBars stays clear of that by adding at most 59 to the start of a
// one-minute slot.
std::uint32_t AddSeconds(std::uint32_t timeOfDay, std::uint32_t seconds) {
  const std::uint32_t s =
      timeOfDay / 10000 * 3600 + timeOfDay / 100 % 100 * 60 + timeOfDay % 100 + seconds;
  return s / 3600 * 10000 + s / 60 % 60 * 100 + s % 60;
}

// The week-day dates from `first` up to the day before `last`.
std::vector<std::uint32_t> TradingDaysBefore(std::uint32_t first, std::uint32_t last) {
  std::vector<std::uint32_t> dates;
  const std::chrono::sys_days end(CivilDate(last));
  // Stepping real days rather than the date number carries the loop over month ends: 20240229 is
  // followed by 20240301. From kHistoryStart to the day before kTradeDate this yields 28 dates.
  // Only weekends are left out, holidays are not.
  for (std::chrono::sys_days day(CivilDate(first)); day < end; day += std::chrono::days(1)) {
    const std::chrono::weekday weekday(day);
    if (weekday != std::chrono::Saturday && weekday != std::chrono::Sunday)
      dates.push_back(DateNumber(std::chrono::year_month_day(day)));
  }
  return dates;
}

// The cells stand in the order of kBarColumns, so a change to one needs the same change in the
// other.
std::vector<std::string> BarCells(const sec_K& bar) {
  return {std::to_string(bar.time.calendarDate),
          FormatClock(bar.time.timeOfDay),
          FormatNumber(bar.open),
          FormatNumber(bar.high),
          FormatNumber(bar.low),
          FormatNumber(bar.close),
          FormatNumber(bar.volume)};
}

const std::vector<std::string> kBarColumns = {"date", "time",  "open",  "high",
                                              "low",  "close", "volume"};

void Heading(std::ostream& out, const std::string& title) { out << '\n' << "== " << title << '\n'; }

// Every field equal (a NaN price equals nothing).
bool SameBar(const day_K& a, const day_K& b) {
  // Exact comparison without a tolerance works here because each generated price is a whole
  // number: the walk starts at 3500 and moves in whole steps, so no rounding creeps in.
  return a.date == b.date && a.volume == b.volume && a.close == b.close && a.open == b.open &&
         a.high == b.high && a.low == b.low;
}

struct DemoArgs {
  std::string svg;
};

// The same trading day cut two ways: the one-minute list drives the making of ticks, the
// five-minute list is what the minute bars are later merged into.
struct DaySlots {
  SlotList minute;
  SlotList fiveMinute;
};

// Sessions and slots.
DaySlots ShowSessions(std::ostream& out, const std::vector<std::int32_t>& codes) {
  const SlotList sessions = KUtil::GetTradeTime(kTradeDate, kNightDate, kTradeDate, codes);
  out << "kutil demo: one trading day, " << kTradeDate
      << ", whose night session starts on the evening of " << kNightDate << ".\n";
  std::string codeList;
  // The test for an empty string keeps a comma from standing before the first code.
  for (std::int32_t code : codes) codeList += (codeList.empty() ? "" : ",") + std::to_string(code);
  Heading(out, "GetTradeTime: the sessions of codes " + codeList);
  std::vector<std::vector<std::string>> rows;
  for (const auto& [start, end] : sessions) {
    rows.push_back({std::to_string(start.calendarDate), FormatClock(start.timeOfDay),
                    std::to_string(end.calendarDate), FormatClock(end.timeOfDay)});
  }
  WriteTable(out, {"startDate", "start", "endDate", "end"}, rows);
  // The sessions last 330, 75, 60 and 90 minutes, 555 together. Each length divides by five, so
  // the five-minute cut leaves no shorter piece at a session's end.
  const SlotList minuteSlots =
      KUtil::GetSecTradeTime(FreqMin1, kTradeDate, kNightDate, kTradeDate, codes);
  const SlotList fiveMinuteSlots =
      KUtil::GetSecTradeTime(FreqMin5, kTradeDate, kNightDate, kTradeDate, codes);
  out << "GetSecTradeTime cuts them into " << minuteSlots.size() << " one-minute and "
      << fiveMinuteSlots.size() << " five-minute slots.\n";

  return {minuteSlots, fiveMinuteSlots};
}

// History first, so that the sample day's ticks go on from its last close.
std::vector<day_K> MakeHistory(Generator& random, double& price) {
  // Draws one bar per date and moves the caller's price along, so the bars form one continuous
  // walk. The draws must come before those of MinuteBars, which uses the same generator and goes
  // on from the price left here.
  const std::vector<std::uint32_t> historyDates = TradingDaysBefore(kHistoryStart, kTradeDate);
  std::vector<day_K> history;
  for (std::uint32_t date : historyDates) {
    day_K bar;
    bar.date = date;
    bar.open = price + random.Step(6);
    bar.close = bar.open + random.Step(30);
    // The high starts from the larger of open and close and the low from the smaller, so both
    // always enclose the bar's body. An open of 3502 and a close of 3492 with draws of 5 and 3
    // give a high of 3507 and a low of 3489.
    bar.high = std::max(bar.open, bar.close) + random.Below(12);
    bar.low = std::min(bar.open, bar.close) - random.Below(12);
    bar.volume = 20000 + random.Below(20000);
    history.push_back(bar);
    // The next day opens within 6 of this close, and the last close is handed back through the
    // reference.
    price = bar.close;
  }

  return history;
}

// Ticks of every one-minute slot, each slot's through MergeSecK.
SharedBars MinuteBars(std::ostream& out, const SlotList& minuteSlots, Generator& random,
                      double& price, std::vector<tick_K>& allTicks) {
  SharedBars minuteBars;
  size_t quietSlots = 0;
  for (const auto& [start, end] : minuteSlots) {
    std::vector<tick_K> ticks;
    // About one slot in nine stays without a trade; the others get 1 to 5 ticks. The second draw
    // happens only when the first is not 0.
    const std::uint32_t count = random.Below(9) == 0 ? 0 : 1 + random.Below(5);
    std::vector<std::uint32_t> seconds;
    for (std::uint32_t i = 0; i < count; ++i) seconds.push_back(random.Below(60));
    // The seconds are drawn in no order and may repeat. Sorting them first lets the price walk
    // below run forward in time.
    std::sort(seconds.begin(), seconds.end());
    for (std::uint32_t second : seconds) {
      price += random.Step(2);
      tick_K tick;
      // The calendar date is that of the slot, so it turns at midnight while the trade date stays
      // the same. A slot starting at 210500 with second 42 gives a tick at 210542.
      tick.time = sec_time{kTradeDate, start.calendarDate, AddSeconds(start.timeOfDay, second)};
      tick.price = price;
      tick.volume = 1 + random.Below(20);
      ticks.push_back(tick);
    }
    // A quiet slot gets no bar at all, so minuteBars can have gaps and its indexes do not match
    // those of minuteSlots.
    if (ticks.empty()) {
      ++quietSlots;
      continue;
    }
    sec_K bar = KUtil::MergeSecK(ticks);
    // The bar is labelled with the start of its slot, not with the moment of a trade inside it.
    // The date filters further down rely on this time.
    bar.time = start;
    bar.flags |= KUtil::RealBarFlag;  // made from trades, so a bar of its own
    minuteBars.push_back(std::make_shared<const sec_K>(bar));
    // The ticks are gathered in time order over the whole day, for the cross-check in ShowDayBar.
    allTicks.insert(allTicks.end(), ticks.begin(), ticks.end());
  }
  Heading(out, "MergeSecK: one-minute bars from generated ticks, around midnight");
  out << allTicks.size() << " ticks make " << minuteBars.size() << " one-minute bars ("
      << quietSlots << " slots saw no trade). The night's calendar date turns at 00:00:\n";
  std::vector<std::vector<std::string>> rows;
  for (const auto& bar : minuteBars) {
    const sec_time& t = bar->time;
    // Clock times are plain numbers, so 235500 is 23:55:00 and 500 is 00:05:00. At most ten bars
    // fall into this window, fewer when a slot was quiet.
    if ((t.calendarDate == kNightDate && t.timeOfDay >= 235500) ||
        (t.calendarDate == kTradeDate && t.timeOfDay < 500)) {
      rows.push_back(BarCells(*bar));
    }
  }
  WriteTable(out, kBarColumns, rows);

  return minuteBars;
}

// Five-minute bars from the one-minute bars; their candles for the chart.
std::vector<Candle> FiveMinuteBars(std::ostream& out, const SharedBars& minuteBars,
                                   const SlotList& fiveMinuteSlots) {
  const auto fiveMinute = KUtil::MergeHighFreqSecK(minuteBars, fiveMinuteSlots, 0);
  Heading(out, "MergeHighFreqSecK: five-minute bars of the 09:00-10:15 session");
  std::vector<std::vector<std::string>> rows;
  size_t fiveMinuteBars = 0;
  std::vector<Candle> candles;
  for (const auto& bar : fiveMinute.first) {
    // A slot may come back as a null pointer. It is passed over here, so the count and the candles
    // cover only bars that exist.
    if (!bar) continue;
    ++fiveMinuteBars;
    candles.push_back(ToCandle(*bar));
    // The filter narrows the printed table alone; the candles above already hold the whole day.
    // The end is exclusive, so the 75 minutes give at most 15 rows.
    if (bar->time.calendarDate == kTradeDate && bar->time.timeOfDay >= 90000 &&
        bar->time.timeOfDay < 101500) {
      rows.push_back(BarCells(*bar));
    }
  }
  WriteTable(out, kBarColumns, rows);
  out << fiveMinuteBars << " five-minute bars in all, for " << fiveMinuteSlots.size()
      << " slots; the last slot filled has index " << fiveMinute.second << ".\n";

  return candles;
}

// The day bar, checked against the day bar of all ticks.
day_K ShowDayBar(std::ostream& out, const SharedBars& minuteBars,
                 const std::vector<tick_K>& allTicks, bool& agrees) {
  const day_K today = KUtil::MergeDayK(minuteBars);
  // The day bar is built along two routes, ticks to minute bars to day and ticks straight to day.
  // The result goes back through the reference, since RunDemo must still finish its report before
  // it fails on a difference.
  agrees = SameBar(today, KUtil::MergeDayK(allTicks));
  Heading(out, "MergeDayK: the day bar of the one-minute bars");
  WriteTable(out, DayBarColumns(), {DayBarCells(today)});
  out << (agrees ? "MergeDayK over all " + std::to_string(allTicks.size()) +
                       " ticks gives the same bar.\n"
                 : "MergeDayK over the ticks gives a different bar!\n");

  return today;
}

// Weeks and months of day bars.
void ShowPeriods(std::ostream& out, const std::vector<day_K>& history) {
  // By now history includes the sample day: 29 bars from Monday 5 February to Thursday 14 March,
  // touching six calendar weeks and two months.
  for (FrequencyType freq : {FreqWeek, FreqMonth}) {
    Heading(out, "Merge: " + std::to_string(history.size()) + " day bars from " +
                     std::to_string(kHistoryStart) + " folded into " +
                     KUtil::FrequencyName(freq) + " bars");
    std::vector<std::vector<std::string>> rows;
    for (const day_K& period : KUtil::FoldPeriods(freq, history)) {
      rows.push_back(DayBarCells(period));
    }
    WriteTable(out, DayBarColumns(), rows);
  }
  out << "A period bar keeps the date of the day that opened it.\n";

}

// The real-time step: the stored week series ends with this week's bar up
// to yesterday; today's bar folds into it, and the skip test keeps a
// stored series that already holds today as it is.
void ShowRealTime(std::ostream& out, const std::vector<day_K>& history, const day_K& today) {
  Heading(out, "Merge in real time: today's day bar into the stored week series");
  std::vector<std::shared_ptr<const day_K>> storedWeeks;
  // history must end with today's bar and hold at least two bars: this line drops the last one,
  // and yesterday is read from the one before it. The sample day is a Thursday, so the last stored
  // week covers Monday 11 to Wednesday 13 March.
  const std::vector<day_K> before(history.begin(), history.end() - 1);
  for (const day_K& week : KUtil::FoldPeriods(FreqWeek, before)) {
    storedWeeks.push_back(std::make_shared<const day_K>(week));
  }
  const std::uint32_t yesterday = history[history.size() - 2].date;
  const auto todayShared = std::make_shared<const day_K>(today);
  const auto [merged, firstChanged] =
      KUtil::Merge(FreqWeek, storedWeeks, yesterday, todayShared, kTradeDate);
  size_t shared = 0;
  // Comparing the pointers, not the values, shows that the earlier records are shared. The last
  // stored week is left out, as it is the one today's bar goes into.
  for (size_t i = 0; i + 1 < storedWeeks.size() && i < merged.size(); ++i)
    shared += merged[i] == storedWeeks[i];
  auto labelled = [](const char* label, const day_K& bar) {
    std::vector<std::string> cells = DayBarCells(bar);
    cells.insert(cells.begin(), label);
    return cells;
  };
  // The empty heading stands over the label that labelled() puts before each row's cells; without
  // it the columns would be off by one.
  std::vector<std::string> columns = DayBarColumns();
  columns.insert(columns.begin(), "");
  WriteTable(out, columns,
             {labelled("stored", *storedWeeks.back()), labelled("merged", *merged[firstChanged])});
  out << "Stored through " << yesterday << ": " << storedWeeks.size()
      << " week bars; after the merge " << merged.size() << ", first changed index " << firstChanged
      << ". The " << shared
      << " earlier bars are the stored records themselves, shared, not copied.\n";
  // The merged series goes in as the stored one, now said to be complete through the trade date.
  // That date is what makes the second merge skip today's bar.
  const auto skipped = KUtil::Merge(FreqWeek, merged, kTradeDate, todayShared, kTradeDate);
  out << "Merged again with the store complete through " << kTradeDate
      << ": nothing changes (first changed " << skipped.second << " of " << skipped.first.size()
      << ").\n";

}

// The steps share one generator and one running price, so their order fixes the output. The report
// is collected in a string and printed in one piece, so a step that throws leaves no half report
// behind.
void RunDemo(const DemoArgs& args, RunState& state) {
  state.Claim({}, OutputArgs{}, args.svg);
  std::ostringstream out;
  const std::vector<std::int32_t> codes = ParseSessionCodes(kSessions);
  Generator random(20240314);
  const DaySlots slots = ShowSessions(out, codes);
  double price = 3500;
  std::vector<day_K> history = MakeHistory(random, price);
  std::vector<tick_K> allTicks;
  const SharedBars minuteBars = MinuteBars(out, slots.minute, random, price, allTicks);
  const std::vector<Candle> candles = FiveMinuteBars(out, minuteBars, slots.fiveMinute);
  bool agrees = false;
  const day_K today = ShowDayBar(out, minuteBars, allTicks, agrees);
  // ShowPeriods and ShowRealTime both expect today as the last element, so it is appended before
  // either runs.
  history.push_back(today);
  ShowPeriods(out, history);
  ShowRealTime(out, history, today);

  std::cout << out.str();
  state.printed = true;
  if (!state.chartPath.empty()) {
    state.WriteChart("kutil demo: five-minute bars of " + std::to_string(kTradeDate), candles);
    std::cout << "\nThe five-minute bars are drawn in " << args.svg << ".\n";
  }
  // Thrown last, so the report and the chart are already out to show what differs while the run
  // still ends as failed.
  if (!agrees) throw OutputError("the day bars of the bars and of the ticks differ");
}

}  // namespace

// The parser fills the arguments only after this function has returned. The shared pointer
// captured by the action keeps them alive until then.
Command AddDemo(CLI::App& app) {
  auto args = std::make_shared<DemoArgs>();
  CLI::App* command =
      app.add_subcommand("demo", "the whole pipeline on a built-in sample trading day");
  command->add_option("--svg", args->svg, "also draw the day's five-minute bars into FILE")
      ->type_name("FILE");
  return {command, [args](RunState& state) { RunDemo(*args, state); }};
}

}  // namespace kutil
