// kutil bars: one bar per slot of a trading day, made from a tick file (each
// slot's ticks through MergeSecK) or from a finer second-bar file
// (MergeHighFreqSecK); optionally the day bar of them (MergeDayK). With
// --calendar, the bars of every trading day of a multi-day tick file in one
// run (BuildBars, or BuildBarsUtc with --tz).
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstring>

#include "commands.h"
#include "follow.h"
#include "history.h"
#include "options.h"
#include "progress.h"
#include "records_io.h"
#include "left_out.h"
#include "text.h"

namespace kutil {
namespace {

// --clock and its options: information bars in place of time bars.
struct ClockArgs {
  // This string decides whether RunHistoryBars makes information bars at all. The threshold file
  // and the side column are refused there when they come without it, except that a side column may
  // also serve --fields.
  std::string clock;
  // The default words here and below must stay among the names RunClockBars passes to PickName,
  // because a default goes through the same lookup as a word from the command line.
  std::string kind = "threshold";
  // Kept as text so that RunClockBars can tell three cases apart: empty is not given, "ewma" picks
  // that mode, and anything else must parse as a number. A given 0 is therefore still a given
  // threshold.
  std::string threshold;  // a number, or ewma
  std::string overshoot = "keep";
  std::string runs = "book";
  std::string scope = "trading-day";
  std::string partial = "keep";
  double multiplier = 1.0;
  // 0 stands for not given: RunClockBars counts this as a threshold choice just when it differs
  // from 0.
  double barsPerDay = 0.0;
  std::uint32_t lookback = 1;
  double initialThreshold = 0.0;
  double barSpan = 0.0, tradeSpan = 0.0, initialTrades = 0.0, hMin = 0.0;
  double tMin = 1.0, tMax = 1e18;
  bool carryExpectations = false;
  std::uint64_t maxTrades = 0;
  std::string thresholdFile;  // tradeDate,threshold: one threshold per trading day
  std::string sideColumn;     // the tick file's column of sides: 1 buyer-, -1 seller-initiated, 0 not known
  // Tests the options that are empty unless given; the others hold working defaults and so cannot
  // show whether they were typed. The multiplier could not count here in any case, since --coarsen
  // --fields reads it without --calendar.
  bool Given() const { return !clock.empty() || !thresholdFile.empty() || !sideColumn.empty(); }
};

// --breaks, --session-end and --label: the boundary rules of time bars,
// empty for the default of the path.
struct RuleArgs {
  std::string breaks;
  std::string sessionEnd;
  std::string label;
  // True also when the given word equals the path's default. --coarsen, --clock and --tz refuse on
  // this test, so "--coarsen --label start" is an error although start is what --coarsen does.
  bool Given() const { return !breaks.empty() || !sessionEnd.empty() || !label.empty(); }
};

// --fields: the fields of time bars beside each bar, with their columns.
struct FieldArgs {
  std::vector<std::string> names;
  std::string openInterestColumn;  // the tick file's column of open interest
  std::string cumulativeTurnoverColumn;  // the tick file's column of the day's turnover so far
  // The column options count even without names, so that RunBars refuses them outside --calendar,
  // and RunHistoryBars can then say that they need --fields.
  bool Given() const { return !names.empty() || !openInterestColumn.empty() || !cumulativeTurnoverColumn.empty(); }
};

// The parsed command line of one run. RunBars picks the path from it: follow.on first, then a
// calendar in history, else the one trading day that `day` describes.
struct BarsArgs {
  std::string file;
  bool coarsen = false;
  TradingDayArgs day;
  // With --calendar and --day this is not used, as the library folds day bars directly. On one
  // trading day it still counts: --day there folds the slot bars of this length into the day bar.
  std::string freq = "1m";
  bool dayBar = false;
  std::string svg;
  OutputArgs output;
  CsvArgs csv;
  GuardArgs guard;
  HistoryArgs history;
  ClockArgs clock;
  RuleArgs rules;
  FollowArgs follow;
  FieldArgs fields;
};

// The position of `value` in `names`, or an InputError of `option` listing them.
std::int32_t PickName(const char* option, const std::string& value, const std::vector<std::string>& names) {
  // The match is exact, case included. Callers cast the returned position to an enum, so each list
  // of names has to stand in the order of the enumerators: "runs" in {threshold, imbalance, runs}
  // gives 2, which becomes the InfoBarKind of value 2.
  const auto at = std::find(names.begin(), names.end(), value);
  if (at == names.end()) {
    std::string known;
    for (const std::string& name : names) known += (known.empty() ? "" : ", ") + name;
    throw InputError(std::string(option) + ": " + Quote(value) + " is not one of " + known);
  }
  return static_cast<std::int32_t>(at - names.begin());
}

// The boundary rules: those given, the others as `defaults`.
KUtil::BarRules RulesOf(const RuleArgs& args, KUtil::BarRules defaults) {
  // An empty string keeps the caller's default, which differs by path: kOneDayRules for one
  // trading day, a default BarRules for --calendar and --follow. Passing the wrong defaults would
  // silently move the ticks at breaks and session ends.
  if (!args.breaks.empty()) {
    defaults.breaks = static_cast<KUtil::BreakTicks>(PickName("--breaks", args.breaks, {"left-out", "next-slot"}));
  }
  if (!args.sessionEnd.empty()) {
    defaults.sessionEnd =
        static_cast<KUtil::SessionEndTicks>(PickName("--session-end", args.sessionEnd, {"last-slot", "next-slot"}));
  }
  if (!args.label.empty()) defaults.label = static_cast<KUtil::BarLabel>(PickName("--label", args.label, {"start", "end"}));
  return defaults;
}

// slotSeconds is left out on purpose of the comparison: RunBars compares before the bar length is
// filled in. Rules typed out that equal the one-day ones thus still take the streaming path of
// BarsFromTicks.
bool SameRules(const KUtil::BarRules& a, const KUtil::BarRules& b) {
  return a.breaks == b.breaks && a.sessionEnd == b.sessionEnd && a.label == b.label;
}

using Emit = std::function<void(const sec_K&)>;

void CheckTradeDate(const CsvReader& csv, std::uint32_t tradeDate, std::uint32_t expected) {
  // A one-day run places records on the slots of a single trading date, so a row of another date
  // is reported through the reader, which still stands on that row and can name it.
  if (tradeDate != expected) {
    csv.FailRow("trading date " + std::to_string(tradeDate) + " is not --trade-date " +
                std::to_string(expected));
  }
}

// The records of complete slots handed on at a time: a day streams through
// in pieces of this size.
constexpr size_t kFoldChunk = size_t{1} << 15;

// Streams the records of `Reader` onto the slots, each to the slot that the
// library's one-day placing gives it. The records of complete slots go to
// `fold` a chunk at a time; the slot still open stays back until a record past
// its end arrives, and on an error the complete slots are folded first, so
// the output keeps every bar finished before it.
template <class Reader>
void PlaceOnSlots(const BarsArgs& args, const CsvOptions& options, const TradingDay& day,
                  const SlotList& slots, const RunState& state, const char* what,
                  const std::function<void(const std::vector<typename Reader::Record>&)>& fold) {
  Reader reader(args.file, options);
  Progress progress(reader.Csv().Path() + ": " + what + "s");
  LeftOut leftOut(what, args.guard.strict);
  // `open` holds the records of the slot now being filled, `complete` those of slots already
  // passed. Joined in that order they keep the order of the file, which the first and last price
  // of a bar depend on.
  std::vector<typename Reader::Record> complete, open;
  // The slot of the last record placed. It is handed to SlotOfRecord with each record, and a
  // record that finds no slot leaves it unchanged.
  size_t slot = 0;
  size_t placed = 0;
  // `fold` gets a reference to a vector that is emptied right after, so it must copy whatever it
  // wants to keep. The empty test spares it a call without records.
  const auto foldComplete = [&] {
    if (complete.empty()) return;
    fold(complete);
    complete.clear();
  };
  try {
    typename Reader::Record record;
    while (reader.Next(record)) {
      progress.Update(reader.Csv().Rows(), reader.Csv().BytesRead(), reader.Csv().TotalBytes());
      CheckTradeDate(reader.Csv(), record.time.tradeDate, day.tradeDate);
      const size_t at = KUtil::SlotOfRecord(record.time, slots, slot);
      // The size is tested when the slot changes, not at each record, so a chunk can exceed
      // kFoldChunk: with 30000 records complete and 5000 open, 35000 are folded at once, more than
      // the 32768 of the constant. A long slot is likewise held in memory until a later record
      // arrives.
      if (at != slot) {
        complete.insert(complete.end(), open.begin(), open.end());
        open.clear();
        if (complete.size() >= kFoldChunk) foldComplete();
      }
      // SlotOfRecord answers slots.size() for a record that belongs to no slot. It is noted with
      // its path and line and skipped before `slot` is set, since that value is no index into the
      // slots.
      if (at == slots.size()) {
        leftOut.Add(reader.Csv().Path(), reader.Csv().Line(), record.time);
        continue;
      }
      slot = at;
      open.push_back(record);
      ++placed;
    }
  } catch (...) {
    // The open slot is not folded here: rows after the failing one might still have belonged to
    // it, and its bar would look finished without them.
    foldComplete();
    throw;
  }
  // At the end of the input no later record can close the last slot, so its records join the
  // complete ones. Without this step the day's last bar would be missing.
  complete.insert(complete.end(), open.begin(), open.end());
  foldComplete();
  progress.Clear();
  if (reader.Csv().Rows() == 0) state.Warn(Quote(reader.Csv().Path()) + " holds no " + what);
  leftOut.Report(placed, slots, state);
}

// The one-day rules of the boundaries: a tick in a break or at a session's
// end goes to the next slot, each bar stamped with its slot's start.
constexpr KUtil::BarRules kOneDayRules{KUtil::BreakTicks::NextSlot, KUtil::SessionEndTicks::NextSlot,
                                       KUtil::BarLabel::SlotStart};

// Ticks of one day as the library's columns.
class DayTickColumns {
 public:
  // Clearing a vector keeps its capacity, so one object reused for chunk after chunk soon stops
  // allocating.
  void Clear() {
    date_.clear();
    time_.clear();
    price_.clear();
    volume_.clear();
  }
  // The four vectors grow together, so index k means the same tick in each. The trading date is
  // not stored, because the callers have already held every tick to the one date with
  // CheckTradeDate.
  void Add(const tick_K& tick) {
    date_.push_back(tick.time.calendarDate);
    time_.push_back(tick.time.timeOfDay);
    price_.push_back(tick.price);
    volume_.push_back(tick.volume);
  }
  // The result holds pointers into this object, not copies. They are good until the next Add or
  // Clear, either of which may move or drop the data, and no longer than the object itself.
  KUtil::TickColumns Columns() const {
    KUtil::TickColumns columns;
    columns.count = price_.size();
    columns.calendarDate = date_.data();
    columns.timeOfDay = time_.data();
    columns.price = price_.data();
    columns.volume = volume_.data();
    return columns;
  }

 private:
  std::vector<std::uint32_t> date_, time_;
  std::vector<double> price_, volume_;
};

KUtil::BarsResult DayBars(const DayTickColumns& ticks, const TradingDay& day, const KUtil::BarOptions& options,
                          const KUtil::BarRules& rules) {
  try {
    // The sessions are worked out again from the trading day at each call, as BuildDayBars takes
    // sessions and the rules carry the slot length. Both calls stand in one try, so an
    // invalid_argument from either is told as a matter of --sessions.
    return KUtil::BuildDayBars(ticks.Columns(),
                               KUtil::GetTradeTime(day.tradeDate, day.firstDate, day.resumeDate, day.codes),
                               options, rules);
  } catch (const std::invalid_argument& e) {
    throw InputError(std::string("--sessions: ") + e.what());
  }
}

// The one-day rules stream: each chunk of complete slots is folded on its own.
void BarsFromTicks(const BarsArgs& args, const CsvOptions& options, const TradingDay& day,
                   const SlotList& slots, const RunState& state, const Emit& emit) {
  // The length travels in two parts, freq in the bar options and seconds in the rules. Both must
  // come from the same parse, or the slots of the library would differ from those that
  // PlaceOnSlots used.
  const KUtil::BarLength length = ParseIntradayLength(args.freq);
  KUtil::BarRules rules = kOneDayRules;
  rules.slotSeconds = length.seconds;
  DayTickColumns columns;
  PlaceOnSlots<TickReader>(args, options, day, slots, state, "tick", [&](const std::vector<tick_K>& ticks) {
    // The columns outlive the chunk, so they are emptied first. Otherwise the ticks of the chunk
    // before would be folded again and their bars emitted twice.
    columns.Clear();
    for (const tick_K& tick : ticks) columns.Add(tick);
    // The false is the fill option, which stays off here: RunBars refuses --fill without
    // --calendar.
    for (const sec_K& bar : KUtil::ToSecBars(DayBars(columns, day, {length.freq, false}, rules).bars)) emit(bar);
  });
}

// Other rules may put a tick into the slot before the one it is grouped with,
// so the day is folded whole, and what was left out is told as --calendar
// tells it.
void BarsFromTicksByRules(const BarsArgs& args, const CsvOptions& options, const TradingDay& day,
                          KUtil::BarRules rules, const RunState& state, const Emit& emit) {
  // The whole day is read into memory before anything is emitted. Unlike the streaming path, a bad
  // row or a failed check below therefore leaves no bar of this day handed on.
  TickReader reader(args.file, options);
  Progress progress(reader.Csv().Path() + ": ticks");
  DayTickColumns columns;
  tick_K tick;
  while (reader.Next(tick)) {
    progress.Update(reader.Csv().Rows(), reader.Csv().BytesRead(), reader.Csv().TotalBytes());
    CheckTradeDate(reader.Csv(), tick.time.tradeDate, day.tradeDate);
    columns.Add(tick);
  }
  progress.Clear();
  if (reader.Csv().Rows() == 0) state.Warn(Quote(reader.Csv().Path()) + " holds no tick");
  const KUtil::BarLength length = ParseIntradayLength(args.freq);
  rules.slotSeconds = length.seconds;
  const KUtil::BarsResult result = DayBars(columns, day, {length.freq, false}, rules);
  const KUtil::BarsSummary& summary = result.summary;
  // A file without ticks got its warning above and passes. Ticks of which none was used mean that
  // the sessions or dates do not fit the file, so this is an error even without --strict.
  if (summary.ticks > 0 && summary.used == 0) {
    throw InputError(SummaryText(summary) +
                     ": no tick lies in a session; are --sessions, --first-date and --resume-date right?");
  }
  // Comes before the bars are emitted, so that a strict run fails without writing any. Without
  // --strict the same summary follows the bars as a warning.
  if (summary.used < summary.ticks && args.guard.strict) throw InputError("--strict: " + SummaryText(summary));
  for (const sec_K& bar : KUtil::ToSecBars(result.bars)) emit(bar);
  if (summary.used < summary.ticks) state.Warn(SummaryText(summary));
}

void CoarsenSecondBars(const BarsArgs& args, const CsvOptions& options, const TradingDay& day,
                       const SlotList& slots, const RunState& state, const Emit& emit) {
  // Reused from chunk to chunk. The bars are copied into shared pointers because CoarsenSlotBars
  // takes them in that form, and PlaceOnSlots empties its own vector as soon as the fold returns.
  std::vector<std::shared_ptr<const sec_K>> shared;
  PlaceOnSlots<SecBarReader>(args, options, day, slots, state, "bar", [&](const std::vector<sec_K>& bars) {
    shared.clear();
    for (const sec_K& bar : bars) shared.push_back(std::make_shared<const sec_K>(bar));
    for (const auto& coarse : KUtil::CoarsenSlotBars(shared, slots)) emit(*coarse);
  });
}

// The day bar of one day's slot bars, as the whole-history walk makes it:
// the bars combined as MergeHighFreqSecK combines a slot's bars, onto one slot
// from the first session's start to the last session's end, stamped with
// that slot's start or end.
sec_K DayBarOf(const std::vector<sec_K>& bars, const TradingDay& day, KUtil::BarLabel label) {
  const SlotList sessions = KUtil::GetTradeTime(day.tradeDate, day.firstDate, day.resumeDate, day.codes);
  // Takes the day from its first start to its last end, breaks included: sessions 09:00-11:30 and
  // 13:00-15:00 give the one slot 09:00-15:00. Both the sessions and `bars` must be non-empty, as
  // front() and back() are read without a test; RunBars calls this only when it kept a bar.
  const SlotList whole{{sessions.front().first, sessions.back().second}};
  // Every bar lies in the day's slots, so each is placed at the one slot's
  // start, whichever bound of its own slot stamps it.
  std::vector<std::shared_ptr<const sec_K>> shared;
  shared.reserve(bars.size());
  // The loop variable is a copy, so the new stamp does not touch the caller's bars, which RunBars
  // still draws in the chart under their own times.
  for (sec_K bar : bars) {
    bar.time = whole.front().first;
    shared.push_back(std::make_shared<const sec_K>(bar));
  }
  sec_K merged = *KUtil::CoarsenSlotBars(shared, whole).front();
  if (label == KUtil::BarLabel::SlotEnd) merged.time = whole.front().second;
  return merged;
}

// A day bar in the chart, labelled by its trading day.
Candle DayCandle(const sec_K& bar) {
  // The initialiser follows the member order of day_K: volume and close come before open, high and
  // low. The prices are all numbers, so a swapped pair would compile and draw a wrong candle.
  return ToCandle(day_K{bar.time.tradeDate, bar.volume, bar.close, bar.open, bar.high, bar.low});
}

HistoryTicks ReadHistory(const BarsArgs& args, const CsvOptions& options, bool utc,
                         const RunState& state) {
  std::vector<Column> columns = HistoryColumns(utc);
  const std::string& sideColumn = args.clock.sideColumn;
  // An optional column goes behind the fixed ones, so its index is the size just before it is
  // added. Given five fixed columns, a side column and a turnover column, side is 5 and both
  // interest and turnover are 6. The shared number does no harm, because an index is read only
  // under the same test that added its column.
  const size_t side = columns.size();
  if (!sideColumn.empty()) columns.push_back({sideColumn});
  const std::string& interestColumn = args.fields.openInterestColumn;
  const size_t interest = columns.size();
  if (!interestColumn.empty()) columns.push_back({interestColumn});
  const std::string& turnoverColumn = args.fields.cumulativeTurnoverColumn;
  const size_t turnover = columns.size();
  if (!turnoverColumn.empty()) columns.push_back({turnoverColumn});
  CsvReader csv(args.file, columns, options);
  Progress progress(csv.Path() + ": ticks");
  HistoryTicks ticks;
  bool withTradeDate = false;
  while (csv.Next()) {
    progress.Update(csv.Rows(), csv.BytesRead(), csv.TotalBytes());
    ReadHistoryRow(csv, utc, withTradeDate, ticks);
    // The bounds -1 and 1 keep the value inside int8_t, so the cast loses nothing. Each of these
    // optional vectors gets one entry per row and stays in step with the prices, or remains empty,
    // which later becomes a null column.
    if (!sideColumn.empty()) ticks.side.push_back(static_cast<std::int8_t>(csv.Integer(side, -1, 1)));
    if (!interestColumn.empty()) ticks.openInterest.push_back(csv.Number(interest));
    if (!turnoverColumn.empty()) ticks.cumulativeTurnover.push_back(csv.Number(turnover));
  }
  progress.Clear();
  if (csv.Rows() == 0) state.Warn(Quote(csv.Path()) + " holds no tick");
  return ticks;
}

// A --threshold that is a number, as a whole.
double ParseThreshold(const std::string& text) {
  // stod stops at the first character it cannot use and reports how many it took. "100abc" gives
  // 100 with used 3 of 6, which the length test below refuses.
  std::size_t used = 0;
  double x = 0.0;
  try {
    x = std::stod(text, &used);
  } catch (const std::exception&) {
    // Text that is no number, and a number too large for a double, both end here. They are then
    // refused by the same message as trailing characters.
    used = 0;
  }
  if (used == 0 || used != text.size()) throw InputError("--threshold: " + Quote(text) + " is not a number or ewma");
  return x;
}

// The thresholds of --threshold-file: rows of tradeDate,threshold.
std::vector<std::pair<std::uint32_t, double>> ReadDayThresholds(const std::string& path) {
  CsvReader csv(path, {{"tradeDate"}, {"threshold"}}, CsvOptions{});
  std::vector<std::pair<std::uint32_t, double>> days;
  while (csv.Next()) days.emplace_back(csv.Date(0), csv.Number(1));
  // Dates are passed on in the order of the file, repeated ones included; nothing is sorted or
  // merged here. A file with a header alone is refused, since a per-day threshold would then have
  // no day to apply to.
  if (days.empty()) throw InputError("--threshold-file: " + Quote(csv.Path()) + " holds no threshold");
  return days;
}

// InputError when no tick of a history lies in a session, or with --strict
// when any was left out.
void CheckHistorySummary(const KUtil::BarsSummary& summary, const GuardArgs& guard) {
  // Callers run this before they open the output, so a refused history writes nothing. Of 1000
  // ticks with 990 used, a plain run goes on and warns later, a strict one stops here; an empty
  // history passes both tests.
  if (summary.ticks > 0 && summary.used == 0) {
    throw InputError(SummaryText(summary) + ": no tick lies in a session; are --calendar and --sessions right?");
  }
  if (summary.used < summary.ticks && guard.strict) throw InputError("--strict: " + SummaryText(summary));
}

// Tick, volume or value bars of a history (BuildInfoBars), with their
// information-bar fields.
void RunClockBars(const BarsArgs& args, const HistoryTicks& ticks, const KUtil::TradingCalendar& calendar,
                  const KUtil::SessionTemplate& sessions, KUtil::TimestampUnit unit, RunState& state) {
  KUtil::InfoBarOptions options;
  const ClockArgs& a = args.clock;
  // Each cast below takes the position in its list as the enumerator's value, so the words must
  // keep the order of the enum they stand for.
  options.clock = static_cast<KUtil::InfoClock>(PickName("--clock", a.clock, {"tick", "volume", "value"}));
  options.kind = static_cast<KUtil::InfoBarKind>(PickName("--kind", a.kind, {"threshold", "imbalance", "runs"}));
  options.overshoot = static_cast<KUtil::Overshoot>(PickName("--overshoot", a.overshoot, {"keep", "carry", "split"}));
  options.runsRule = static_cast<KUtil::RunsRule>(PickName("--runs", a.runs, {"book", "consecutive"}));
  options.scope = static_cast<KUtil::InfoScope>(PickName("--scope", a.scope, {"trading-day", "session", "never"}));
  // "keep" is at position 0, so the comparison yields true for it and false for "drop". Any other
  // word has already raised an error in PickName.
  options.keepPartial = PickName("--partial", a.partial, {"keep", "drop"}) == 0;
  options.multiplier = a.multiplier;
  // Counts the ways in which a threshold was given, each test adding 0 or 1. "--threshold ewma
  // --bars-per-day 50" makes 2 and is refused, so the branches below need not rank one source
  // above another.
  const int thresholds = !a.threshold.empty() + (a.barsPerDay != 0.0) + !a.thresholdFile.empty();
  if (thresholds > 1) throw InputError("--threshold, --bars-per-day and --threshold-file: give one of them");
  if (!a.thresholdFile.empty()) {
    options.mode = KUtil::ThresholdMode::PerDay;
    options.dayThresholds = ReadDayThresholds(a.thresholdFile);
  } else if (a.threshold == "ewma") {
    options.mode = KUtil::ThresholdMode::Ewma;
  } else if (!a.threshold.empty()) {
    if (a.barsPerDay != 0.0) throw InputError("--threshold and --bars-per-day: give one of them");
    options.threshold = ParseThreshold(a.threshold);
  } else if (a.barsPerDay != 0.0) {
    options.mode = KUtil::ThresholdMode::BarsPerDay;
  } else {
    throw InputError("--clock needs --threshold (a number, or ewma), --bars-per-day or --threshold-file");
  }
  // Copied whatever the mode is. Ranges are left to BuildInfoBars, whose complaints are put into
  // this tool's option names further down.
  options.barsPerDay = a.barsPerDay;
  options.lookbackDays = a.lookback;
  options.initialThreshold = a.initialThreshold;
  options.barSpan = a.barSpan;
  options.tradeSpan = a.tradeSpan;
  options.initialExpectedTrades = a.initialTrades;
  options.hMin = a.hMin;
  options.minExpectedTrades = a.tMin;
  options.maxExpectedTrades = a.tMax;
  options.carryExpectations = a.carryExpectations;
  options.maxTrades = a.maxTrades;
  // Open interest is taken out because the output of these bars, set up below, has no column for
  // it.
  options.fields = KUtil::InfoFieldAll & ~KUtil::InfoFieldOpenInterest;
  KUtil::TickColumns columns;
  columns.count = ticks.price.size();
  columns.price = ticks.price.data();
  columns.volume = ticks.volume.data();
  columns.tradeDate = ticks.tradeDate.empty() ? nullptr : ticks.tradeDate.data();
  // These are copies because `ticks` is const and a history on UTC stamps has its local dates and
  // times written into them. The columns point at both, so they must not be resized once those
  // pointers are set.
  std::vector<std::uint32_t> date = ticks.date, time = ticks.time;
  if (!ticks.timestamp.empty()) {
    date.resize(columns.count);
    time.resize(columns.count);
    KUtil::ToLocalTimes(args.history.zone, unit, ticks.timestamp.data(), columns.count, date.data(), time.data());
    // Local times lose the fraction of a second and repeat when the clocks go back: 01:30 comes
    // twice in Chicago on 3 November 2024. The stamps themselves therefore go along as the order
    // key.
    columns.orderKey = ticks.timestamp.data();
  }
  columns.calendarDate = date.data();
  columns.timeOfDay = time.data();
  KUtil::InfoBarsResult result;
  try {
    result = KUtil::BuildInfoBars(columns, calendar, sessions, options,
                                  ticks.side.empty() ? nullptr : ticks.side.data());
  } catch (const std::invalid_argument& e) {
    // The library names its options; kutil names its own.
    std::string message = e.what();
    for (const auto& [field, option] :
         {std::pair{"InfoBarOptions.threshold", "--threshold"}, {"InfoBarOptions.overshoot", "--overshoot"},
          {"InfoBarOptions.multiplier", "--multiplier"}, {"InfoBarOptions.mode", "--threshold"},
          {"InfoBarOptions.barsPerDay", "--bars-per-day"}, {"InfoBarOptions.lookbackDays", "--lookback"},
          {"InfoBarOptions.initialThreshold", "--initial-threshold"}, {"InfoBarOptions.barSpan", "--bar-span"},
          {"InfoBarOptions.tradeSpan", "--trade-span"}, {"InfoBarOptions.initialExpectedTrades", "--initial-trades"},
          {"InfoBarOptions.hMin", "--h-min"}, {"InfoBarOptions.minExpectedTrades", "--t-min"},
          {"InfoBarOptions.dayThresholds", "--threshold-file"}}) {
      // rfind with position 0 tests whether the message begins with the library's name.
      // "InfoBarOptions.hMin" at the front becomes "--h-min" and the rest of the sentence stays.
      // The new text begins with dashes, so no later pair matches again, and a message with
      // another beginning passes as it is.
      if (message.rfind(field, 0) == 0) message = option + message.substr(std::strlen(field));
    }
    throw InputError(message);
  }
  const KUtil::BarsSummary& summary = result.summary;
  CheckHistorySummary(summary, args.guard);
  const KUtil::InfoBarColumns& b = result.bars;
  const int decimals = args.output.decimals;
  // These 19 names must match the cells added below in number and order: nine from SecBarCells,
  // then turnover to lastTime. A field added to one place has to be added to the other.
  Output& out = state.Open(args.output, {"tradeDate", "calendarDate", "time", "open", "high", "low", "close",
                                         "volume", "flags", "turnover", "vwap", "trades", "ticks",
                                         "buyVolume", "sellVolume", "imbalance", "threshold", "firstTime",
                                         "lastTime"});
  const std::vector<sec_K> bars = KUtil::ToSecBars(b.bars);
  std::vector<Candle> candles;
  for (std::size_t k = 0; k < bars.size(); ++k) {
    std::vector<std::string> cells = SecBarCells(bars[k], decimals);
    // Cuts the sequence numbers that SecBarCells puts after the flags, so that turnover lands
    // under its own heading.
    cells.resize(9);  // the whole-history bars are not numbered
    for (const double x : {b.turnover[k], b.vwap[k]}) cells.push_back(FormatNumber(x, decimals));
    cells.push_back(std::to_string(b.trades[k]));
    cells.push_back(std::to_string(b.ticks[k]));
    for (const double x : {b.buyVolume[k], b.sellVolume[k], b.imbalance[k], b.threshold[k]}) {
      cells.push_back(FormatNumber(x, decimals));
    }
    cells.push_back(std::to_string(b.firstTime[k]));
    cells.push_back(std::to_string(b.lastTime[k]));
    out.Row(std::move(cells));
    candles.push_back(ToCandle(bars[k]));
  }
  out.Finish();
  // Unsorted input is told as well, even when every tick was used. The warning comes after the
  // output is finished, so it describes bars that have been written.
  if (summary.used < summary.ticks || !summary.sorted) state.Warn(SummaryText(summary));
  state.WriteChart(args.file + ": " + args.clock.clock + " bars", candles);
}

// A history's ticks on local times as the library's columns.
KUtil::TickColumns LocalColumns(const HistoryTicks& ticks) {
  // A view of `ticks`, not a copy: the caller must keep the history alive and unchanged while the
  // columns are in use. A null tradeDate tells the library that the file named no trading dates.
  KUtil::TickColumns columns;
  columns.count = ticks.price.size();
  columns.calendarDate = ticks.date.data();
  columns.timeOfDay = ticks.time.data();
  columns.price = ticks.price.data();
  columns.volume = ticks.volume.data();
  columns.tradeDate = ticks.tradeDate.empty() ? nullptr : ticks.tradeDate.data();
  return columns;
}

// The --fields names, in the order of the output, and their bits.
struct FieldColumn {
  // The same word is accepted by --fields, heads the output column and names the input column of
  // --coarsen, so that files written here can be folded again. Renaming one breaks the reading of
  // earlier files.
  const char* name;
  std::uint32_t bit;
};
// The order here fixes the order of columns, whatever order --fields was typed in. A new entry
// also needs a case in AddFieldCells and in RunCoarsenFields, where the default branch takes any
// other bit for open interest.
constexpr FieldColumn kFieldColumns[] = {
    {"turnover", KUtil::InfoFieldTurnover},   {"vwap", KUtil::InfoFieldVwap},
    {"trades", KUtil::InfoFieldTrades},       {"ticks", KUtil::InfoFieldTicks},
    {"buyVolume", KUtil::InfoFieldBuyVolume}, {"sellVolume", KUtil::InfoFieldSellVolume},
    {"firstTime", KUtil::InfoFieldFirstTime}, {"lastTime", KUtil::InfoFieldLastTime},
    {"openInterest", KUtil::InfoFieldOpenInterest},
};

// The bits of the --fields names; "all" is every field (openInterest with
// --open-interest-column). `barFile`: the fields are columns of a bar file
// (--coarsen), openInterest among them when named.
std::uint32_t FieldBits(const FieldArgs& args, bool barFile = false) {
  std::uint32_t bits = 0;
  for (const std::string& name : args.names) {
    if (name == "all") {
      // "all" includes open interest only when its column was named. RunBars lets --coarsen
      // through just without that option, so there "all" leaves open interest out and it has to be
      // asked for by name.
      bits |= KUtil::InfoFieldTimeBars & ~(args.openInterestColumn.empty() ? KUtil::InfoFieldOpenInterest : 0u);
      continue;
    }
    // Caught ahead of the general lookup because these two are real fields, but of --clock bars;
    // the message can then say where they belong instead of calling them unknown.
    if (name == "imbalance" || name == "threshold") {
      throw InputError("--fields: " + Quote(name) + " is a field of information bars (--clock)");
    }
    std::vector<std::string> known;
    for (const FieldColumn& c : kFieldColumns) known.push_back(c.name);
    // "all" is listed just for the error text. It would have position 9, past the nine entries of
    // kFieldColumns, but the branch above has already dealt with it, so the index below stays
    // within the table.
    known.push_back("all");
    const std::int32_t at = PickName("--fields", name, known);
    bits |= kFieldColumns[at].bit;
  }
  // Without the column a tick history has nothing to take open interest from. A bar file carries
  // it under its own name, hence the exception for barFile.
  if ((bits & KUtil::InfoFieldOpenInterest) != 0 && args.openInterestColumn.empty() && !barFile) {
    throw InputError("--fields: openInterest needs --open-interest-column, the tick file's column of it");
  }
  return bits;
}

// The cells of bar k's fields of `bits`, in the order of kFieldColumns.
void AddFieldCells(const KUtil::InfoBarColumns& b, std::size_t k, std::uint32_t bits, int decimals,
                   std::vector<std::string>& cells) {
  for (const FieldColumn& c : kFieldColumns) {
    // Skipping by bit keeps the cells in step with FieldBarColumns, which walks the same table
    // with the same test. It also avoids reading a vector that was not asked for and may be empty.
    if ((bits & c.bit) == 0) continue;
    switch (c.bit) {
      case KUtil::InfoFieldTurnover: cells.push_back(FormatNumber(b.turnover[k], decimals)); break;
      case KUtil::InfoFieldVwap: cells.push_back(FormatNumber(b.vwap[k], decimals)); break;  // empty without volume
      case KUtil::InfoFieldTrades: cells.push_back(std::to_string(b.trades[k])); break;
      case KUtil::InfoFieldTicks: cells.push_back(std::to_string(b.ticks[k])); break;
      case KUtil::InfoFieldBuyVolume: cells.push_back(FormatNumber(b.buyVolume[k], decimals)); break;
      case KUtil::InfoFieldSellVolume: cells.push_back(FormatNumber(b.sellVolume[k], decimals)); break;
      case KUtil::InfoFieldFirstTime: cells.push_back(std::to_string(b.firstTime[k])); break;
      case KUtil::InfoFieldLastTime: cells.push_back(std::to_string(b.lastTime[k])); break;
      default: cells.push_back(FormatNumber(b.openInterest[k], decimals)); break;
    }
  }
}

// The column names of bars with the fields of `bits`.
std::vector<std::string> FieldBarColumns(std::uint32_t bits) {
  // Begins with the full set of second-bar columns, sequence numbers included. The rows take
  // SecBarCells uncut to match, unlike those of RunClockBars.
  std::vector<std::string> names = SecBarColumns();
  for (const FieldColumn& c : kFieldColumns) {
    if ((bits & c.bit) != 0) names.push_back(c.name);
  }
  return names;
}

// Writes bars with the fields of `bits`; their candles, day bars labelled by
// their trading day.
std::vector<Candle> WriteFieldBars(const KUtil::InfoBarColumns& b, std::uint32_t bits, const BarsArgs& args,
                                   RunState& state, bool dayCandles) {
  Output& out = state.Open(args.output, FieldBarColumns(bits));
  std::vector<Candle> candles;
  const std::vector<sec_K> bars = KUtil::ToSecBars(b.bars);
  for (std::size_t k = 0; k < bars.size(); ++k) {
    std::vector<std::string> cells = SecBarCells(bars[k], args.output.decimals);
    AddFieldCells(b, k, bits, args.output.decimals, cells);
    out.Row(std::move(cells));
    // The flag changes the label of the candle and nothing in the row. The candles are returned
    // rather than drawn, so that the caller can give its warnings first and choose the title.
    candles.push_back(dayCandles ? DayCandle(bars[k]) : ToCandle(bars[k]));
  }
  out.Finish();
  return candles;
}

// Time bars of a history with --fields (BuildBarsWithFields): day bars and
// every bar length fold them as the library does.
void RunFieldBars(const BarsArgs& args, const HistoryTicks& ticks, const KUtil::TradingCalendar& calendar,
                  const KUtil::SessionTemplate& sessions, const KUtil::BarOptions& barOptions,
                  const KUtil::BarRules& rules, RunState& state) {
  const std::uint32_t bits = FieldBits(args.fields);
  KUtil::BarFieldOptions fields;
  fields.fields = bits;
  fields.multiplier = args.clock.multiplier;
  const KUtil::TickColumns columns = LocalColumns(ticks);
  KUtil::FieldBarsResult result;
  try {
    KUtil::BarFieldColumns fieldColumns;
    // An empty vector means that the option was not given and is passed as null. The pointers lead
    // into `ticks`, which lives through the call.
    fieldColumns.sides = ticks.side.empty() ? nullptr : ticks.side.data();
    fieldColumns.openInterest = ticks.openInterest.empty() ? nullptr : ticks.openInterest.data();
    fieldColumns.cumulativeTurnover = ticks.cumulativeTurnover.empty() ? nullptr : ticks.cumulativeTurnover.data();
    result = KUtil::BuildBarsWithFields(columns, calendar, sessions, barOptions, rules, fields, fieldColumns);
  } catch (const std::invalid_argument& e) {
    std::string message = e.what();
    const std::string option = "BarFieldOptions.multiplier";
    // Only the multiplier is renamed, being the one value of BarFieldOptions typed by the user as
    // it stands; the field bits were already checked by FieldBits.
    if (message.rfind(option, 0) == 0) message = "--multiplier" + message.substr(option.size());
    throw InputError(message);
  }
  const KUtil::BarsSummary& summary = result.summary;
  // Has to stay ahead of WriteFieldBars, which opens the output: a refused history then leaves
  // none behind.
  CheckHistorySummary(summary, args.guard);
  const std::vector<Candle> candles = WriteFieldBars(result.bars, bits, args, state, args.dayBar);
  if (summary.used < summary.ticks || !summary.sorted) state.Warn(SummaryText(summary));
  state.WriteChart(args.file + ": " + (args.dayBar ? std::string("day") : args.freq) + " bars", candles);
}

// --coarsen --fields: one trading day's bars with fields (the columns kutil
// bars --fields writes) folded onto the coarser slots of --freq, or with
// --day onto one slot from the day's first start to its last end
// (CoarsenFieldBars): sums summed, vwap recomputed from the turnover.
void RunCoarsenFields(const BarsArgs& args, const CsvArgs& csvArgs, const TradingDay& day, RunState& state) {
  const std::uint32_t bits = FieldBits(args.fields, true);
  std::vector<Column> columns = SecBarForm::Columns();
  // Index of the first field column in a row: the field in read[k] is found at first + k. The loop
  // below must therefore add to both lists together.
  const size_t first = columns.size();
  std::vector<std::uint32_t> read;  // the bits of the field columns read, in column order
  for (const FieldColumn& c : kFieldColumns) {
    // vwap cannot be folded from the finer vwaps alone, so asking for it makes the turnover column
    // necessary. "--fields vwap,ticks" reads turnover and ticks, but writes vwap and ticks, as the
    // output goes by `bits`.
    const std::uint32_t need = c.bit == KUtil::InfoFieldTurnover ? (KUtil::InfoFieldTurnover | KUtil::InfoFieldVwap)
                                                                 : c.bit;
    if ((bits & need) == 0 || c.bit == KUtil::InfoFieldVwap) continue;  // vwap is recomputed
    columns.push_back({c.name});
    read.push_back(c.bit);
  }
  // The CSV options are resolved here rather than taken from RunBars, because the columns expected
  // depend on --fields.
  CsvReader csv(args.file, columns, Resolve(csvArgs, ColumnNames(columns)));
  Progress progress(csv.Path() + ": bars");
  KUtil::InfoBarColumns in;
  while (csv.Next()) {
    progress.Update(csv.Rows(), csv.BytesRead(), csv.TotalBytes());
    const sec_K bar = SecBarForm::Read(csv);
    CheckTradeDate(csv, bar.time.tradeDate, day.tradeDate);
    // All vectors of `in` are parallel: one row adds one entry to each bar column and to each
    // field column being read. Leaving one out for a row would shift that field against the bars
    // after it.
    in.bars.tradeDate.push_back(bar.time.tradeDate);
    in.bars.calendarDate.push_back(bar.time.calendarDate);
    in.bars.timeOfDay.push_back(bar.time.timeOfDay);
    in.bars.open.push_back(bar.open);
    in.bars.high.push_back(bar.high);
    in.bars.low.push_back(bar.low);
    in.bars.close.push_back(bar.close);
    in.bars.volume.push_back(bar.volume);
    in.bars.flags.push_back(bar.flags);
    for (size_t k = 0; k < read.size(); ++k) {
      const size_t at = first + k;
      switch (read[k]) {
        case KUtil::InfoFieldTurnover: in.turnover.push_back(csv.Number(at)); break;
        // The lower bound 0 keeps out negative counts, and the upper one is the full range of a
        // signed 64-bit number. The first and last times are read with the same bounds.
        case KUtil::InfoFieldTrades: in.trades.push_back(csv.Integer(at, 0, INT64_MAX)); break;
        case KUtil::InfoFieldTicks: in.ticks.push_back(csv.Integer(at, 0, INT64_MAX)); break;
        case KUtil::InfoFieldBuyVolume: in.buyVolume.push_back(csv.Number(at)); break;
        case KUtil::InfoFieldSellVolume: in.sellVolume.push_back(csv.Number(at)); break;
        case KUtil::InfoFieldFirstTime: in.firstTime.push_back(csv.Integer(at, 0, INT64_MAX)); break;
        case KUtil::InfoFieldLastTime: in.lastTime.push_back(csv.Integer(at, 0, INT64_MAX)); break;
        // Open interest is the one bit left over: vwap is not put into `read`, and the other
        // fields have their cases above.
        default: in.openInterest.push_back(csv.Number(at)); break;
      }
    }
  }
  progress.Clear();
  if (csv.Rows() == 0) state.Warn(Quote(csv.Path()) + " holds no bar");
  SlotList slots;
  if (args.dayBar) {
    const SlotList sessions = KUtil::GetTradeTime(day.tradeDate, day.firstDate, day.resumeDate, day.codes);
    // With --day the whole trading day becomes a single slot, breaks included, as in DayBarOf.
    // --freq then has no part in the fold.
    slots.push_back({sessions.front().first, sessions.back().second});
  } else {
    slots = BarSlots(day, ParseIntradayLength(args.freq));
  }
  KUtil::InfoBarColumns coarse;
  try {
    // 0 and the size mark out the range of input bars to fold, here all of them. The braces give
    // the fields to compute and the multiplier that vwap is worked out with.
    coarse = KUtil::CoarsenFieldBars(in, 0, in.bars.open.size(), slots, {bits, args.clock.multiplier});
  } catch (const std::invalid_argument& e) {
    std::string message = e.what();
    const std::string option = "CoarsenFieldBars: multiplier";
    if (message.rfind(option, 0) == 0) message = "--multiplier" + message.substr(option.size());
    throw InputError(message);
  }
  const std::vector<Candle> candles = WriteFieldBars(coarse, bits, args, state, false);
  state.WriteChart(args.file + ": " + (args.dayBar ? std::string("day") : args.freq) + " bars of " +
                       std::to_string(day.tradeDate),
                   candles);
}

// Every trading day of a multi-day tick file, dated by the calendar.
void RunHistoryBars(const BarsArgs& args, RunState& state) {
  if (args.coarsen) throw InputError("--coarsen works on one trading day; it does not take --calendar");
  if (!args.day.tradeDate.empty() || !args.day.firstDate.empty() || !args.day.resumeDate.empty()) {
    throw InputError("--calendar dates every trading day itself; leave out --trade-date, "
                     "--first-date and --resume-date");
  }
  const bool utc = !args.history.zone.empty();
  if (!utc && !args.history.unit.empty()) throw InputError("--timestamp-unit goes with --tz");
  const KUtil::TimestampUnit unit = ParseTimestampUnit(args.history.unit);
  const KUtil::TradingCalendar calendar = LoadCalendar(args.history.calendar);
  const KUtil::SessionTemplate sessions = TemplateOf(args.day.sessions);
  if (utc && !KUtil::IsKnownZone(args.history.zone)) {
    // The library's words: which directories it searched, and how to get a
    // zone database when there is none.
    try {
      // Called for its exception alone: the stamp 0 is arbitrary and the result is dropped. The
      // error after the try covers the case that the call returns normally.
      KUtil::ToLocalTime(args.history.zone, unit, 0);
    } catch (const std::invalid_argument& e) {
      throw InputError(std::string("--tz: ") + e.what());
    }
    throw InputError("--tz: unknown time zone " + Quote(args.history.zone));
  }
  // Day bars have no length in seconds, so 0 goes with FreqDay and reaches the rules as
  // slotSeconds. --freq is not even parsed in that case.
  const KUtil::BarLength length = args.dayBar ? KUtil::BarLength{FreqDay, 0} : ParseIntradayLength(args.freq);
  const CsvOptions options = Resolve(args.csv, ColumnNames(HistoryColumns(utc)));
  const HistoryTicks ticks = ReadHistory(args, options, utc, state);
  // Looks at the stamps themselves, so it has to wait until the file is read.
  if (utc) CheckStampUnit(ticks.timestamp, args.history.unit);
  KUtil::BarRules rules = RulesOf(args.rules, KUtil::BarRules{});
  rules.slotSeconds = length.seconds;
  if (!args.clock.thresholdFile.empty() && args.clock.clock.empty()) {
    throw InputError("--threshold-file and the other threshold options go with --clock");
  }
  // The side column is stored with the clock options but serves --fields too, where it feeds
  // BuildBarsWithFields. It is refused only when neither is there to use it.
  if (!args.clock.sideColumn.empty() && args.clock.clock.empty() && args.fields.names.empty()) {
    throw InputError("--side-column goes with --clock or --fields");
  }
  if ((!args.fields.openInterestColumn.empty() || !args.fields.cumulativeTurnoverColumn.empty()) &&
      args.fields.names.empty()) {
    throw InputError("--open-interest-column and --cumulative-turnover-column go with --fields");
  }
  if (!args.fields.names.empty()) {
    // Fields are dealt with before the clock, so giving both ends here and not in RunClockBars,
    // which would write its own fixed columns and drop the names asked for.
    if (!args.clock.clock.empty()) throw InputError("--fields goes with time bars; --clock bars have their own fields");
    if (utc) throw InputError("--fields does not go with --tz yet");
    return RunFieldBars(args, ticks, calendar, sessions, {length.freq, args.history.fill}, rules, state);
  }
  if (!args.clock.clock.empty()) {
    if (args.dayBar || args.history.fill) throw InputError("--clock makes its own bars; it takes no --day or --fill");
    if (args.rules.Given()) throw InputError("--clock makes its own bars; it takes no --breaks, --session-end or --label");
    return RunClockBars(args, ticks, calendar, sessions, unit, state);
  }

  const KUtil::BarOptions barOptions{length.freq, args.history.fill};
  KUtil::BarsResult result;
  try {
    if (utc) {
      KUtil::UtcTickColumns columns;
      columns.count = ticks.price.size();
      // The stamps go in as read, together with their unit and the zone's name; BuildBarsUtc does
      // the conversion. RunClockBars has to convert for itself, as BuildInfoBars takes local dates
      // and times.
      columns.timestamp = ticks.timestamp.data();
      columns.unit = unit;
      columns.price = ticks.price.data();
      columns.volume = ticks.volume.data();
      columns.tradeDate = ticks.tradeDate.empty() ? nullptr : ticks.tradeDate.data();
      if (args.rules.Given()) throw InputError("--breaks, --session-end and --label do not go with --tz yet");
      result = KUtil::BuildBarsUtc(columns, args.history.zone, calendar, sessions, barOptions);
    } else {
      result = KUtil::BuildBars(LocalColumns(ticks), calendar, sessions, barOptions, rules);
    }
  } catch (const std::invalid_argument& e) {
    throw InputError(e.what());
  }
  const KUtil::BarsSummary& summary = result.summary;
  const bool leftOut = summary.used < summary.ticks;
  // The same test as in CheckHistorySummary, written out here because a history on UTC stamps can
  // also miss its sessions through a wrong --tz, which the message then names.
  if (summary.ticks > 0 && summary.used == 0) {
    throw InputError(SummaryText(summary) + ": no tick lies in a session; are --calendar, "
                     "--sessions" + std::string(utc ? " and --tz" : "") + " right?");
  }
  if (leftOut && args.guard.strict) throw InputError("--strict: " + SummaryText(summary));

  // Day bars have the columns of the other bars, stamped with their first
  // session's start (or last session's end); the chart labels them by date.
  std::vector<Candle> candles;
  Output& out = state.Open(args.output, SecBarColumns());
  for (const sec_K& b : KUtil::ToSecBars(result.bars)) {
    out.Row(SecBarCells(b, args.output.decimals));
    candles.push_back(args.dayBar ? DayCandle(b) : ToCandle(b));
  }
  out.Finish();
  if (leftOut || !summary.sorted) state.Warn(SummaryText(summary));
  state.WriteChart(args.file + ": " + (args.dayBar ? std::string("day") : args.freq) + " bars", candles);
}

// --follow: the bars of a history as its ticks come.
void RunFollowBars(const BarsArgs& args, RunState& state) {
  if (!args.history.Given()) throw InputError("--follow needs --calendar: it makes the bars of a history as it grows");
  // These options need the finished set of bars or another kind of bar, while following hands bars
  // on as they close.
  if (args.coarsen || args.dayBar || !args.clock.clock.empty() || !args.svg.empty()) {
    throw InputError("--follow writes time bars as they close; it takes no --coarsen, --day, --clock or --svg");
  }
  if (args.fields.Given()) throw InputError("--follow takes no --fields yet");
  if (!args.day.tradeDate.empty() || !args.day.firstDate.empty() || !args.day.resumeDate.empty()) {
    throw InputError("--calendar dates every trading day itself; leave out --trade-date, "
                     "--first-date and --resume-date");
  }
  state.quiet = args.guard.quiet;
  // The empty last argument is the chart path: --svg has just been refused, so there is none to
  // claim.
  state.Claim({args.file, args.history.calendar}, args.output, "");
  const bool utc = !args.history.zone.empty();
  // The initialiser is positional: file, bar length, sessions, history, rules, CSV options,
  // output, guard. The rules start from the --calendar defaults, so that following a file treats
  // breaks and session ends as a plain run over it does.
  RunFollow({args.file, args.freq, args.day.sessions, args.history, RulesOf(args.rules, KUtil::BarRules{}),
             Resolve(args.csv, ColumnNames(HistoryColumns(utc))), args.output, args.guard},
            args.follow, state);
}

// Goes from the most particular path to the plainest: following, then a history with --calendar,
// then one trading day. The checks between the branches refuse options that the remaining paths
// would otherwise ignore in silence, so a new option needs its test at the right step.
void RunBars(const BarsArgs& args, RunState& state) {
  if (args.follow.on) return RunFollowBars(args, state);
  if (args.follow.Given()) {
    throw InputError("--close-delay, --no-clock, --exchange-tz, --idle-exit, --late and --revise-window go with --follow");
  }
  if (args.history.Given()) {
    state.quiet = args.guard.quiet;
    std::vector<std::string> inputs{args.file, args.history.calendar};
    // Every file the run reads is named, so that Claim sees them together with the output and the
    // chart before either is opened.
    if (!args.clock.thresholdFile.empty()) inputs.push_back(args.clock.thresholdFile);
    state.Claim(inputs, args.output, args.svg);
    return RunHistoryBars(args, state);
  }
  if (args.clock.Given()) throw InputError("--clock needs --calendar: its bars reset every trading day");
  // Outside --calendar, fields work only with --coarsen, and only by name: the two column options
  // name columns of a tick file, and --coarsen reads bars. "--coarsen --fields vwap" passes;
  // adding --open-interest-column to it does not.
  if (args.fields.Given() && !(args.coarsen && !args.fields.names.empty() &&
                               args.fields.openInterestColumn.empty() &&
                               args.fields.cumulativeTurnoverColumn.empty())) {
    throw InputError("--fields needs --calendar (the bars of a history carry them) or --coarsen (bars with "
                     "fields folded onto coarser slots)");
  }
  if (!args.history.zone.empty() || !args.history.unit.empty() || args.history.fill) {
    throw InputError("--tz, --timestamp-unit and --fill go with --calendar");
  }
  // Set before the first possible warning, which can come from the session dates just below.
  state.quiet = args.guard.quiet;
  state.Claim({args.file}, args.output, args.svg);
  const CsvOptions options = Resolve(
      args.csv, ColumnNames(args.coarsen ? SecBarForm::Columns() : TickForm::Columns()));
  const TradingDay day = Resolve(args.day);
  for (const std::string& warning : SessionDateWarnings(day)) state.Warn(warning);
  // Fields that get this far imply --coarsen, because the check above refused the other
  // combinations.
  if (args.fields.Given()) {
    if (args.rules.Given()) {
      throw InputError("--coarsen places bars by the one-day rules; it takes no --breaks, --session-end or --label");
    }
    return RunCoarsenFields(args, args.csv, day, state);
  }
  const SlotList slots = BarSlots(day, ParseIntradayLength(args.freq));

  // Bars are held in memory only for the day bar or the chart. A plain run writes each one and
  // forgets it, so its memory does not grow with the number of bars.
  const bool keep = args.dayBar || !args.svg.empty();
  std::vector<sec_K> kept;
  Output& out = state.Open(args.output, SecBarColumns());
  const Emit emit = [&](const sec_K& bar) {
    // With --day the slot bars are kept but not written; the single row of the day bar follows
    // once all of them are known.
    if (!args.dayBar) out.Row(SecBarCells(bar, args.output.decimals));
    if (keep) kept.push_back(bar);
  };
  const KUtil::BarRules rules = RulesOf(args.rules, kOneDayRules);
  if (args.coarsen) {
    if (args.rules.Given()) {
      throw InputError("--coarsen places bars by the one-day rules; it takes no --breaks, --session-end or --label");
    }
    // The label is passed on to none of the slot folding here: given rules have just been refused,
    // so `rules` still equals kOneDayRules.
    CoarsenSecondBars(args, options, day, slots, state, emit);
  } else if (SameRules(rules, kOneDayRules)) {
    BarsFromTicks(args, options, day, slots, state, emit);
  } else {
    BarsFromTicksByRules(args, options, day, rules, state, emit);
  }

  // A day without bars writes the header alone. The test is also needed for DayBarOf, which takes
  // the front of the merged bars without looking.
  if (args.dayBar && !kept.empty()) {
    out.Row(SecBarCells(DayBarOf(kept, day, rules.label), args.output.decimals));
  }
  out.Finish();
  // With --day the chart still shows the slot bars that make up the day, whereas a --calendar run
  // with --day draws one candle per trading day.
  std::vector<Candle> candles;
  for (const sec_K& bar : kept) candles.push_back(ToCandle(bar));
  state.WriteChart(args.file + ": " + args.freq + " bars of " + std::to_string(day.tradeDate),
                   candles);
}

}  // namespace

Command AddBars(CLI::App& app) {
  // The options below are bound to members of this object and filled when the command line is
  // parsed, after AddBars has returned. The shared pointer captured in the returned command keeps
  // it alive until then and through the run.
  auto args = std::make_shared<BarsArgs>();
  CLI::App* command =
      app.add_subcommand("bars", "one bar per slot of a trading day, from ticks or finer bars");
  command
      ->add_option("file", args->file,
                   "tick CSV with the columns tradeDate,calendarDate,time,price,volume "
                   "('-': standard input)")
      ->type_name("FILE")
      ->required();
  command->add_flag(
      "--coarsen", args->coarsen,
      "the file holds second bars (tradeDate,calendarDate,time,open,high,low,close,volume"
      "[,flags,firstSeq,lastSeq]) to merge onto the coarser slots");
  args->day.AddTo(*command);
  command->add_option("--freq", args->freq, "bar length, 1s .. 240m or any whole number of seconds under a day, as 90s, 7min, 1h30m (default 1m)")
      ->type_name("FREQ");
  command->add_flag("--day", args->dayBar,
                    "write the day bar of the slot bars instead of the bars");
  AddChartOption(*command, args->svg);
  args->output.AddTo(*command);
  args->output.AddDecimalsTo(*command);
  args->csv.AddTo(*command);
  args->guard.AddTo(*command);
  args->history.AddTo(*command);
  args->follow.AddTo(*command);
  // No default is bound for the three boundary rules, because it depends on the path. The string
  // stays empty unless given, and RulesOf fills in the default that belongs to the run.
  command->add_option("--breaks", args->rules.breaks,
                      "where a tick in a break goes: next-slot (default of one day) or left-out (default "
                      "of --calendar)")
      ->type_name("RULE");
  command->add_option("--session-end", args->rules.sessionEnd,
                      "where a tick at a session's end goes: next-slot (default of one day) or last-slot "
                      "(default of --calendar)")
      ->type_name("RULE");
  command->add_option("--label", args->rules.label, "which bound of its slot stamps a bar: start (default) or end")
      ->type_name("BOUND");
  command->add_option("--clock", args->clock.clock,
                      "with --calendar: tick, volume or value bars of --threshold each (docs/INFO_BARS.md)")
      ->type_name("CLOCK");
  // Bound to a string, so the parser accepts any text here; RunClockBars decides between ewma and
  // a number and reports anything else.
  command->add_option("--threshold", args->clock.threshold,
                      "trades, volume or value a --clock bar holds (H of imbalance and runs bars), or ewma")
      ->type_name("X");
  command->add_option("--threshold-file", args->clock.thresholdFile,
                      "in place of --threshold: a CSV of tradeDate,threshold, one row per trading day")
      ->type_name("FILE");
  command->add_option("--side-column", args->clock.sideColumn,
                      "the tick file's column of trade sides (1 buyer-, -1 seller-initiated, 0 by the tick rule)")
      ->type_name("NAME");
  command->add_option("--kind", args->clock.kind, "threshold (default), imbalance or runs")->type_name("KIND");
  command->add_option("--runs", args->clock.runs, "runs bars: book (default) or consecutive")->type_name("RULE");
  command->add_option("--partial", args->clock.partial, "the bar forming at a scope's end: keep (default) or drop")
      ->type_name("WHAT");
  command->add_option("--bars-per-day", args->clock.barsPerDay,
                      "in place of --threshold: the measure of the --lookback previous trading days over B")
      ->type_name("B");
  command->add_option("--lookback", args->clock.lookback, "trading days for --bars-per-day (default 1)")
      ->type_name("N");
  command->add_option("--initial-threshold", args->clock.initialThreshold, "--bars-per-day: the first day's")
      ->type_name("X");
  command->add_option("--bar-span", args->clock.barSpan, "--threshold ewma: span of the bars' trade counts")
      ->type_name("S");
  command->add_option("--trade-span", args->clock.tradeSpan, "--threshold ewma: span over trades")->type_name("S");
  command->add_option("--initial-trades", args->clock.initialTrades, "--threshold ewma: trades of the warm-up bar")
      ->type_name("T");
  command->add_option("--h-min", args->clock.hMin, "--threshold ewma: the least H, above 0")->type_name("H");
  command->add_option("--t-min", args->clock.tMin, "--threshold ewma: the least expected trade count (default 1)")
      ->type_name("T");
  command->add_option("--t-max", args->clock.tMax, "--threshold ewma: the most expected trade count")
      ->type_name("T");
  command->add_flag("--carry-expectations", args->clock.carryExpectations,
                    "--threshold ewma: keep the expectations from one scope to the next");
  command->add_option("--max-trades", args->clock.maxTrades, "close a bar at this many trades (0: no cap)")
      ->type_name("N");
  command->add_option("--overshoot", args->clock.overshoot, "keep (default), carry or split")
      ->type_name("POLICY");
  command->add_option("--scope", args->clock.scope, "trading-day (default), session or never")
      ->type_name("SCOPE");
  // Stored with the clock options but read by three paths: --clock, --fields with --calendar, and
  // --fields with --coarsen.
  command->add_option("--multiplier", args->clock.multiplier,
                      "money per price point and unit of volume, for --clock value bars and the turnover and vwap "
                      "of --fields (default 1)")
      ->type_name("M");
  // The delimiter splits one argument into several names: "turnover,vwap" arrives as two entries,
  // which FieldBits looks up one by one. Unknown names are refused there and not by the parser.
  command->add_option("--fields", args->fields.names,
                      "with --calendar: fields beside each time bar, comma-separated: turnover, vwap, trades, "
                      "ticks, buyVolume, sellVolume, firstTime, lastTime, openInterest, or all")
      ->delimiter(',')
      ->type_name("NAMES");
  command->add_option("--open-interest-column", args->fields.openInterestColumn,
                      "--fields openInterest: the tick file's column of open interest")
      ->type_name("NAME");
  command->add_option("--cumulative-turnover-column", args->fields.cumulativeTurnoverColumn,
                      "--fields: the tick file's column of the trading day's turnover so far; each bar's "
                      "turnover is its increment")
      ->type_name("NAME");
  return {command, [args](RunState& state) { RunBars(*args, state); }};
}

}  // namespace kutil
