// The resumable bar stream: the whole-history walk (history_walk.h) held
// between chunks of ticks, with the closing on time and the late ticks that
// only a stream meets, and its state as bytes.
#include "voKUtil/BarStream.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "records/little_endian.h"
#include "trading/bar_sink.h"
#include "trading/history_walk.h"
#include "trading/trading.h"

namespace KUtil {

using detail::Bar;
using detail::CalendarIndex;
using detail::ColumnSink;
using detail::DayGrids;
using detail::Moments;
using detail::WalkState;
using Walk = detail::HistoryWalk<ColumnSink, true>;

namespace {

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::min();

// FNV-1a over the fields of the calendar and template, in a fixed order (the
// holidays and overrides sorted by date, so their order does not count).
class Fingerprint {
 public:
  template <typename T>
  void Add(T value) {
    std::vector<std::uint8_t> bytes;
    detail::StoreLittleEndian(value, bytes);
    for (const std::uint8_t b : bytes) hash_ = (hash_ ^ b) * 0x100000001b3ull;
  }
  void Add(const SessionTemplate& t) {
    Add<std::uint64_t>(t.sessionCodes.size());
    for (const std::int32_t code : t.sessionCodes) Add(code);
    Add(t.nightCount);
    Add(static_cast<std::int32_t>(t.nightOpening));
  }
  std::uint64_t Of(const TradingCalendar& calendar, const SessionTemplate& sessions) {
    Add(calendar.weekend);
    std::vector<std::uint32_t> holidays = calendar.holidays;
    std::sort(holidays.begin(), holidays.end());
    Add<std::uint64_t>(holidays.size());
    for (const std::uint32_t h : holidays) Add(h);
    std::vector<const DayOverride*> overrides;
    for (const DayOverride& o : calendar.overrides) overrides.push_back(&o);
    std::stable_sort(overrides.begin(), overrides.end(),
                     [](const DayOverride* a, const DayOverride* b) { return a->date < b->date; });
    Add<std::uint64_t>(overrides.size());
    for (const DayOverride* o : overrides) {
      Add(o->date);
      Add(static_cast<std::int32_t>(o->kind));
      Add(o->closeTime);
      Add(o->sessions);
    }
    Add(sessions);
    return hash_;
  }

 private:
  std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

std::string MomentText(std::int64_t m) {
  const std::int32_t day = detail::DayOfMoment(m);
  const std::int64_t seconds = m - std::int64_t{day} * detail::kDaySeconds;
  char text[32];
  std::snprintf(text, sizeof text, "%u %02lld:%02lld:%02lld", detail::DateOf(day),
                static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                static_cast<long long>(seconds % 60));
  return text;
}

}  // namespace

struct BarStreamState {
  BarStreamState(const TradingCalendar& cal, const SessionTemplate& tmpl, const BarOptions& opts,
        const BarRules& r, const BarStreamOptions& so)
      : calendar(cal),
        sessions(tmpl),
        options(opts),
        rules(r),
        streamOptions(so),
        index(calendar),
        grids(index, sessions, detail::SlotLength(options.freq, rules.slotSeconds),
              Walk::IsDayBars(options, rules)) {}

  BarStreamState(const BarStreamState& o)
      : calendar(o.calendar),
        sessions(o.sessions),
        options(o.options),
        rules(o.rules),
        streamOptions(o.streamOptions),
        index(calendar),
        grids(index, sessions, detail::SlotLength(options.freq, rules.slotSeconds),
              Walk::IsDayBars(options, rules)),
        walk(o.walk),
        position(o.position),
        last(o.last),
        closed(o.closed),
        advanced(o.advanced),
        finished(o.finished),
        late(o.late),
        lateDropped(o.lateDropped),
        revisions(o.revisions) {}
  BarStreamState& operator=(const BarStreamState&) = delete;

  // The checks of BuildBars, once, when the stream is made.
  void Check() const {
    detail::CheckTemplate(sessions, "session template");
    CheckCalendar(calendar);
    detail::CheckBarLength(options, rules, "BarStream");
    detail::CheckCalendarWithTemplate(index, calendar, sessions);
    const auto late = static_cast<std::int32_t>(streamOptions.late);
    if (late < 0 || late > 2) throw std::invalid_argument("BarStream: late policy " + std::to_string(late) + " is none");
    if (streamOptions.late == LateTicks::Revise) {
      throw std::invalid_argument("BarStream: the late policy Revise is not available yet; use Drop or Error");
    }
    if (streamOptions.reviseWindow != 0 && streamOptions.late != LateTicks::Revise) {
      throw std::invalid_argument("BarStream: a revise window needs the late policy Revise");
    }
  }

  // Runs fn on the walk over `ticks` from the stream's state, which the walk
  // holds meanwhile and hands back, an exception's too.
  template <typename Fn>
  void WithWalk(const TickColumns& ticks, BarColumns& out, Fn fn) {
    Walk w(ticks, index, options, rules, grids, ColumnSink{out}, std::move(walk), nullptr, position);
    w.SetStreamed();
    try {
      fn(w);
    } catch (...) {
      walk = std::move(w.State());
      throw;
    }
    walk = std::move(w.State());
  }

  // A tick whose moment m goes back before the latest moment met: folded
  // when it still falls into the open slot, else left out or late.
  template <typename Choice>
  Choice Back(Walk& w, std::size_t k, std::int64_t m, Choice fold, Choice taken) {
    ++w.State().summary.outOfOrder;
    if (m >= closed && w.InOpenSlot(m)) return fold;
    if (!HasSlot(m)) {
      w.LeaveOut(k, w.NoSlotReason(k));
      return taken;
    }
    ++late;
    if (streamOptions.late == LateTicks::Error) {
      throw std::invalid_argument("BarStream::Push: row " + std::to_string(k) + ": the tick at " + MomentText(m) +
                                  " is late: its slot has closed");
    }
    ++lateDropped;
    BarsSummary& summary = w.State().summary;
    summary.firstLeftOut = std::min(summary.firstLeftOut, position + k);
    return taken;
  }

  // Whether a tick at m would be folded into some bar in time order: m in a
  // slot of the trading day before, of or after m's date.
  bool HasSlot(std::int64_t m) {
    const std::int32_t date = detail::DayOfMoment(m);
    std::vector<std::int32_t> days;
    if (const auto before = index.Previous(date)) days.push_back(*before);
    if (index.IsTradingDay(date)) days.push_back(date);
    if (const auto after = index.Next(date)) days.push_back(*after);
    const bool dayBars = Walk::IsDayBars(options, rules);
    const bool endGoesOn = rules.sessionEnd == SessionEndTicks::NextSlot;
    for (const std::int32_t day : days) {
      const detail::DayGrid g = grids.Grid(day);
      if (g.Empty() || m < g.First() || m > g.Last()) continue;
      if (endGoesOn && m == g.Last()) continue;
      if (rules.breaks == BreakTicks::NextSlot && !dayBars) return true;
      for (std::size_t s = 0; s < g.slots.size(); ++s) {
        if (g.start[s] <= m && (m < g.end[s] || (m == g.end[s] && !endGoesOn))) return true;
      }
    }
    return false;
  }

  BarColumns Push(const TickColumns& ticks) {
    detail::CheckTickColumns(ticks, "BarStream::Push");
    if (rules.checkValues) detail::CheckTickValues(ticks);
    if (FoldInOpenSlot(ticks)) return BarColumns{};
    // A refused late tick leaves the stream as it was.
    std::optional<BarStreamState> before;
    if (streamOptions.late == LateTicks::Error) before.emplace(*this);
    BarColumns out;
    ReserveFor(ticks, out);
    try {
      walk.summary.ticks += ticks.count;
      WithWalk(ticks, out, [&](Walk& w) {
        if (ticks.orderKey == nullptr && ticks.tradeDate == nullptr) {
          bool unchecked = false;
          w.RunInOrder<false>(unchecked, last, [&](std::size_t k, std::int64_t m) {
            return Back(w, k, m, Walk::Back::Fold, Walk::Back::Taken);
          });
        } else {
          Moments moments(ticks);
          w.Run(ticks.count, [&](std::size_t k, std::size_t& i, std::int64_t& m) {
            i = k;
            const auto moment = moments(k);
            if (!moment) return Walk::Step::InvalidTime;
            m = *moment;
            if (m < last) return Back(w, k, m, Walk::Step::Tick, Walk::Step::Taken);
            last = m;
            return Walk::Step::Tick;
          });
        }
        WalkState& s = w.State();
        if (s.fold.count > 0) s.carried = w.FoldedChoice(s.fold);
      });
      position += ticks.count;
    } catch (...) {
      if (before) Restore(std::move(*before));
      throw;
    }
    return out;
  }

  // A lone tick in the open slot, a live feed's usual push: the walk's own
  // first test and fold (HistoryWalk::Run's) on its state, without a walk
  // made around them. False for any other push.
  bool FoldInOpenSlot(const TickColumns& ticks) {
    if (ticks.count != 1 || ticks.tradeDate != nullptr || ticks.orderKey != nullptr) return false;
    const std::uint32_t date = ticks.calendarDate[0];
    if (!haveCachedDate || date != cachedDate) {
      const auto day = detail::DayNumberOfDate(date);
      if (!day) return false;
      haveCachedDate = true;
      cachedDate = date;
      cachedBase = std::int64_t{*day} * detail::kDaySeconds;
    }
    const auto seconds = detail::SecondsOfTime(ticks.timeOfDay[0]);
    if (!seconds) return false;
    const std::int64_t m = cachedBase + *seconds;
    if (m < walk.slotStart || m >= walk.slotEnd || m < closed) return false;
    detail::Fold& fold = walk.fold;
    // The choice of extremes the chunk's end keeps (Walk::FoldedChoice).
    detail::MinMax choice = fold.unordered ? walk.carried
                                           : detail::MinMax::OfOrdered(fold.count, fold.low, fold.high, fold.close);
    fold.Add(ticks.price[0], ticks.volume[0], position);
    if (fold.unordered) {
      choice.Add(ticks.price[0]);
      walk.carried = choice;
    } else {
      walk.carried = detail::MinMax::OfOrdered(fold.count, fold.low, fold.high, fold.close);
    }
    ++walk.used;
    ++walk.summary.ticks;
    if (m < last) ++walk.summary.outOfOrder;
    last = std::max(last, m);
    ++position;
    return true;
  }

  // Room for the bars a chunk likely closes, the slots between its first and
  // last moments, so that a chunk's columns are not grown bar by bar (the
  // walk reserves a day's bars when it enters a day).
  void ReserveFor(const TickColumns& ticks, BarColumns& out) const {
    if (ticks.count < 2) return;
    const auto first = detail::MomentOf(ticks.calendarDate[0], ticks.timeOfDay[0]);
    const auto end = detail::MomentOf(ticks.calendarDate[ticks.count - 1], ticks.timeOfDay[ticks.count - 1]);
    if (!first || !end || *end < *first) return;
    const std::int64_t length = detail::SlotLength(options.freq, rules.slotSeconds);
    const auto slots = static_cast<std::uint64_t>((*end - *first) / std::max<std::int64_t>(length, 1) + 2);
    ColumnSink{out}.Reserve(static_cast<std::size_t>(std::min<std::uint64_t>(slots, ticks.count)));
  }

  void Restore(BarStreamState&& o) {
    walk = std::move(o.walk);
    position = o.position;
    last = o.last;
    closed = o.closed;
    advanced = o.advanced;
    late = o.late;
    lateDropped = o.lateDropped;
    revisions = o.revisions;
  }

  BarColumns AdvanceTo(std::int64_t m) {
    BarColumns out;
    WithWalk(TickColumns{}, out, [&](Walk& w) { w.AdvanceTo(m, streamOptions.closeDelay, closed); });
    advanced = m;
    last = std::max(last, closed);
    return out;
  }

  BarColumns Finish() {
    BarColumns out;
    WithWalk(TickColumns{}, out, [](Walk& w) { w.Finish(); });
    finished = true;
    return out;
  }

  // The open bar, over a copy of the state: a question leaves the stream
  // as it is.
  BarColumns Forming() const {
    BarColumns out;
    DayGrids own(index, sessions, detail::SlotLength(options.freq, rules.slotSeconds),
                 Walk::IsDayBars(options, rules));
    const TickColumns none;
    Walk w(none, index, options, rules, own, ColumnSink{out}, walk, nullptr, position);
    w.SetStreamed();
    if (const auto bar = w.Forming()) ColumnSink{out}(*bar);
    return out;
  }

  const TradingCalendar calendar;
  const SessionTemplate sessions;
  const BarOptions options;
  const BarRules rules;
  const BarStreamOptions streamOptions;
  const CalendarIndex index;  // over `calendar`, this state's own copy
  DayGrids grids;

  WalkState walk;
  std::size_t position = 0;    // ticks pushed so far
  std::int64_t last = kNever;  // the latest moment met, a tick's or a closed slot's bound
  std::int64_t closed = kNever;  // ticks before it would fall into a slot already closed
  std::int64_t advanced = kNever;  // the moment of the last AdvanceTo
  bool finished = false;
  std::size_t late = 0;
  std::size_t lateDropped = 0;
  std::size_t revisions = 0;
  bool haveCachedDate = false;  // a lone tick's date and its 00:00 as a moment
  std::uint32_t cachedDate = 0;
  std::int64_t cachedBase = 0;
};


namespace {

// The saved layout: "VKBS", the version, the fingerprint of the calendar and
// template, the options, then the state field by field, all little-endian.
constexpr std::uint8_t kMagic[4] = {'V', 'K', 'B', 'S'};
constexpr std::uint32_t kVersion = 1;

class Writer {
 public:
  template <typename T>
  void operator()(T value) {
    if constexpr (std::is_same_v<T, bool>) {
      detail::StoreLittleEndian(static_cast<std::uint8_t>(value), bytes);
    } else if constexpr (std::is_enum_v<T>) {
      detail::StoreLittleEndian(static_cast<std::int32_t>(value), bytes);
    } else if constexpr (std::is_same_v<T, std::size_t>) {
      detail::StoreLittleEndian(static_cast<std::uint64_t>(value), bytes);
    } else {
      detail::StoreLittleEndian(value, bytes);
    }
  }
  std::vector<std::uint8_t> bytes;
};

class Reader {
 public:
  explicit Reader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  template <typename T>
  void operator()(T& value) {
    if constexpr (std::is_same_v<T, bool>) {
      const auto b = Load<std::uint8_t>();
      if (b > 1) Fail("a flag is neither 0 nor 1");
      value = b == 1;
    } else if constexpr (std::is_enum_v<T>) {
      value = static_cast<T>(Load<std::int32_t>());
    } else if constexpr (std::is_same_v<T, std::size_t>) {
      value = static_cast<std::size_t>(Load<std::uint64_t>());
    } else {
      value = Load<T>();
    }
  }
  template <typename T>
  T Load() {
    if (bytes_.size() - at_ < sizeof(T)) Fail("the bytes end early");
    const T value = detail::LoadLittleEndian<T>(bytes_.data() + at_);
    at_ += sizeof(T);
    return value;
  }
  bool AtEnd() const { return at_ == bytes_.size(); }
  [[noreturn]] static void Fail(const std::string& why) {
    throw std::invalid_argument("BarStream::Restore: not a saved stream: " + why);
  }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_ = 0;
};

// The options, then every field of the state, in one order for both ways:
// `io` is a Writer or a Reader; the day grids are saved as their days and
// cut again on restore (a grid is a function of its day).
template <typename IO, typename Options, typename Rules, typename StreamOpts>
void Fields(IO& io, Options& options, Rules& rules, StreamOpts& so) {
  io(options.freq);
  io(options.fillBars);
  io(rules.breaks);
  io(rules.sessionEnd);
  io(rules.label);
  io(rules.checkValues);
  io(rules.slotSeconds);
  io(so.closeDelay);
  io(so.late);
  io(so.reviseWindow);
}

template <typename IO, typename S>
void Fields(IO& io, S& st, WalkState& w, std::int32_t& curDay, bool& haveFillGrid, std::int32_t& fillGridDay) {
  io(st.position);
  io(st.last);
  io(st.closed);
  io(st.advanced);
  io(st.finished);
  io(st.late);
  io(st.lateDropped);
  io(st.revisions);
  BarsSummary& s = w.summary;
  io(s.ticks);
  io(s.used);
  io(s.outsideSessions);
  io(s.nonTradingDay);
  io(s.tradeDateMismatch);
  io(s.invalidTime);
  io(s.outOfOrder);
  io(s.sorted);
  io(s.tradingDays);
  io(s.bars);
  io(s.firstLeftOut);
  io(w.started);
  io(w.slotStart);
  io(w.slotEnd);
  io(w.used);
  io(curDay);
  io(w.slot);
  io(w.haveBarDay);
  io(w.lastBarDay);
  io(w.fillDay);
  io(w.fillSlot);
  io(haveFillGrid);
  io(fillGridDay);
  io(w.fold.count);
  io(w.fold.volume);
  io(w.fold.open);
  io(w.fold.close);
  io(w.fold.low);
  io(w.fold.high);
  io(w.fold.unordered);
  io(w.fold.firstPosition);
  io(w.fold.lastPosition);
  io(w.haveClose);
  io(w.lastClose);
  io(w.carried.count_);
  io(w.carried.low_);
  io(w.carried.high_);
  io(w.carried.pending_);
  io(w.carried.waiting_);
}

}  // namespace

std::vector<std::uint8_t> SaveBarStream(const BarStreamState& st) {
  Writer out;
  for (const std::uint8_t b : kMagic) out(b);
  out(kVersion);
  out(Fingerprint{}.Of(st.calendar, st.sessions));
  BarOptions options = st.options;
  BarRules rules = st.rules;
  BarStreamOptions so = st.streamOptions;
  Fields(out, options, rules, so);
  WalkState w = st.walk;
  std::int32_t curDay = w.cur.day;
  bool haveFillGrid = !w.fillGrid.Empty();
  std::int32_t fillGridDay = w.fillGrid.day;
  Fields(out, st, w, curDay, haveFillGrid, fillGridDay);
  return std::move(out.bytes);
}

BarStreamState* RestoreBarStreamState(const std::vector<std::uint8_t>& bytes, const TradingCalendar& calendar,
                                      const SessionTemplate& sessions) {
  Reader in(bytes);
  for (const std::uint8_t b : kMagic) {
    if (in.Load<std::uint8_t>() != b) Reader::Fail("no mark VKBS at the start");
  }
  const auto version = in.Load<std::uint32_t>();
  if (version != kVersion) Reader::Fail("layout version " + std::to_string(version) + " is not 1");
  if (in.Load<std::uint64_t>() != Fingerprint{}.Of(calendar, sessions)) {
    throw std::invalid_argument(
        "BarStream::Restore: the stream was saved over another calendar or session template");
  }
  BarOptions options;
  BarRules rules;
  BarStreamOptions so;
  Fields(in, options, rules, so);
  auto state = std::make_unique<BarStreamState>(calendar, sessions, options, rules, so);
  state->Check();
  WalkState w;
  std::int32_t curDay = 0;
  bool haveFillGrid = false;
  std::int32_t fillGridDay = 0;
  Fields(in, *state, w, curDay, haveFillGrid, fillGridDay);
  if (!in.AtEnd()) Reader::Fail("bytes follow the state");
  // The days and positions must be ones the walk can have reached.
  const auto trading = [&](std::int32_t day) {
    return day >= detail::kFirstDay && day <= detail::kLastDay && state->index.IsTradingDay(day);
  };
  if (w.started) {
    if (!trading(curDay)) Reader::Fail("the cursor's day does not trade");
    w.cur = state->grids.Grid(curDay);
    const auto next = state->index.Next(curDay);
    w.nextExists = next.has_value();
    w.next = next ? state->grids.Grid(*next) : detail::DayGrid{};
    if (w.slot >= std::max<std::size_t>(w.cur.slots.size(), 1)) Reader::Fail("the cursor's slot is past its day");
    const bool noSlot = w.slotStart == 0 && w.slotEnd == 0;
    if (!noSlot && (w.cur.Empty() || w.slotStart != w.cur.start[w.slot] || w.slotEnd != w.cur.end[w.slot])) {
      Reader::Fail("the open slot's bounds are not the cursor's");
    }
  } else if (w.fold.count != 0 || w.haveClose || w.slotStart != 0 || w.slotEnd != 0) {
    Reader::Fail("a bar before the first tick");
  }
  if (haveFillGrid) {
    if (!trading(fillGridDay)) Reader::Fail("a day kept for fill bars does not trade");
    w.fillGrid = state->grids.Grid(fillGridDay);
  }
  if (w.haveClose && !trading(w.fillDay)) Reader::Fail("the fill position's day does not trade");
  if (w.fold.count != 0 &&
      (w.fold.firstPosition > w.fold.lastPosition || w.fold.lastPosition >= state->position)) {
    Reader::Fail("the open bar's ticks are not among those pushed");
  }
  state->walk = std::move(w);
  return state.release();
}

BarStreamState* NewBarStreamState(const TradingCalendar& calendar, const SessionTemplate& sessions,
                                  const BarOptions& options, const BarRules& rules,
                                  const BarStreamOptions& streamOptions) {
  auto state = std::make_unique<BarStreamState>(calendar, sessions, options, rules, streamOptions);
  state->Check();
  return state.release();
}

BarStreamState* CopyBarStreamState(const BarStreamState& state) { return new BarStreamState(state); }

void DeleteBarStreamState(BarStreamState* state) noexcept { delete state; }

BarColumns PushBarStream(BarStreamState& state, const TickColumns& chunk) {
  if (state.finished) throw std::logic_error("BarStream::Push: the stream is finished");
  return state.Push(chunk);
}

BarColumns AdvanceBarStream(BarStreamState& state, std::uint32_t calendarDate, std::uint32_t timeOfDay) {
  if (state.finished) throw std::logic_error("BarStream::AdvanceTo: the stream is finished");
  const auto moment = detail::MomentOf(calendarDate, timeOfDay);
  if (!moment) {
    throw std::invalid_argument("BarStream::AdvanceTo: " + std::to_string(calendarDate) + " " +
                                std::to_string(timeOfDay) + " is not a date (yyyymmdd) and time (hhmmss)");
  }
  if (*moment < state.advanced) {
    throw std::logic_error("BarStream::AdvanceTo: " + MomentText(*moment) + " goes back before " +
                           MomentText(state.advanced) + ", the moment advanced to before");
  }
  return state.AdvanceTo(*moment);
}

BarColumns FinishBarStream(BarStreamState& state) {
  if (state.finished) throw std::logic_error("BarStream::Finish: the stream is finished already");
  return state.Finish();
}

BarColumns FormingBar(const BarStreamState& state) { return state.Forming(); }

StreamSummary SummarizeBarStream(const BarStreamState& state) {
  StreamSummary s;
  s.bars = state.walk.summary;
  s.bars.used = state.walk.used;
  s.bars.sorted = s.bars.outOfOrder == 0;
  s.late = state.late;
  s.lateDropped = state.lateDropped;
  s.revisions = state.revisions;
  return s;
}

}  // namespace KUtil
