// The information-bar stream: each chunk of ticks walked by the engine of
// BuildInfoBars from the state the last chunk left, the late ticks taken
// out first.
#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "infobars/info_stream_state.h"
#include "trading/trading.h"

namespace KUtil {
namespace {

constexpr const char* kPush = "InfoBarStream::Push";

InfoBarStreamState& Running(InfoBarStreamState& state, const char* call) {
  if (state.finished) throw std::logic_error(std::string(call) + ": the stream is finished");
  return state;
}

std::uint64_t Stamp(std::uint32_t date, std::uint32_t time) { return std::uint64_t{date} << 32 | time; }

// The sizes of every column of `out`, to cut it back to when a push fails.
class ColumnSizes {
 public:
  explicit ColumnSizes(InfoBarColumns& out) : out_(out) {
    std::size_t k = 0;
    Visit([&](auto& v) { sizes_[k++] = v.size(); });
  }
  void Restore() {
    std::size_t k = 0;
    Visit([&](auto& v) { v.resize(std::min(v.size(), sizes_[k++])); });
  }
  std::size_t Bars() const { return sizes_.back(); }

 private:
  template <typename F>
  void Visit(F&& f) {
    BarColumns& b = out_.bars;
    f(b.tradeDate), f(b.calendarDate), f(b.timeOfDay), f(b.open), f(b.high), f(b.low), f(b.close);
    f(b.volume);
    f(out_.turnover), f(out_.vwap), f(out_.trades), f(out_.ticks), f(out_.buyVolume), f(out_.sellVolume);
    f(out_.firstTime), f(out_.lastTime), f(out_.imbalance), f(out_.threshold), f(out_.openInterest);
    f(b.flags);  // last: the count of bars
  }
  InfoBarColumns& out_;
  std::array<std::size_t, 20> sizes_{};
};

// A chunk without its late ticks: copies of the columns given, and the row
// of the chunk each row came from.
struct KeptTicks {
  std::vector<std::uint32_t> date, time, tradeDate;
  std::vector<double> price, volume, openInterest;
  std::vector<std::int64_t> key;
  std::vector<std::int8_t> side;
  std::vector<std::size_t> row;

  TickColumns Columns(const TickColumns& from) const {
    TickColumns c;
    c.count = row.size();
    c.calendarDate = date.data();
    c.timeOfDay = time.data();
    c.price = price.data();
    c.volume = volume.data();
    c.tradeDate = from.tradeDate != nullptr ? tradeDate.data() : nullptr;
    c.orderKey = from.orderKey != nullptr ? key.data() : nullptr;
    return c;
  }
};

// Whether the chunk's first tick comes at or after the latest moment met
// (by its stamp, and order key at the same stamp). Then the walk, which
// finds out whether the stamps (and keys) go back within the chunk, can take
// them to be in order and no tick to be late.
bool StartsInOrder(const InfoBarStreamState& st, const TickColumns& c) {
  if (!st.haveLatest) return true;
  const std::uint64_t first = Stamp(c.calendarDate[0], c.timeOfDay[0]);
  return first > st.latestStamp ||
         (first == st.latestStamp && (c.orderKey == nullptr || c.orderKey[0] >= st.latestKey));
}

std::string Moment(std::uint32_t date, std::uint32_t time) {
  return std::to_string(date) + " " + std::to_string(time);
}

// The late ticks of a chunk whose stamps go back, in arrival order: a tick
// that the walk would place in a session and whose moment (and key) comes
// before the latest met, which the ticks kept move on. Drop: the others are
// copied to `kept`; Error: the first is refused.
void TakeOutLate(InfoBarStreamState& st, const TickColumns& c, const std::int8_t* sides,
                 const double* openInterest, KeptTicks& kept, std::size_t& late) {
  const detail::InfoStreamConfig& config = *st.config;
  std::vector<std::uint32_t> days(c.count);
  FindTradingDays(config.calendar, config.sessions, c.count, c.calendarDate, c.timeOfDay, days.data());
  detail::LocalMoments moments;
  bool have = st.haveLatest;
  std::int64_t latest = st.latestMoment;
  std::int64_t latestKey = st.latestKey;
  for (std::size_t i = 0; i < c.count; ++i) {
    const std::int64_t m = moments(c.calendarDate[i], c.timeOfDay[i]);
    const std::int64_t key = c.orderKey != nullptr ? c.orderKey[i] : std::numeric_limits<std::int64_t>::min();
    const bool placed = m != detail::LocalMoments::kNoMoment && days[i] != InvalidValue &&
                        (c.tradeDate == nullptr || c.tradeDate[i] == days[i]);
    if (placed && have && (m < latest || (m == latest && key < latestKey))) {
      if (config.stream.late == LateTicks::Error) {
        throw std::invalid_argument(std::string(kPush) + ": tick " + std::to_string(i) + " at " +
                                    Moment(c.calendarDate[i], c.timeOfDay[i]) +
                                    " is late: it comes before the latest tick folded or moment advanced to");
      }
      ++late;
      continue;
    }
    if (placed) {
      have = true;
      latest = m;
      latestKey = key;
    }
    kept.row.push_back(i);
    kept.date.push_back(c.calendarDate[i]);
    kept.time.push_back(c.timeOfDay[i]);
    kept.price.push_back(c.price[i]);
    kept.volume.push_back(c.volume[i]);
    if (c.tradeDate != nullptr) kept.tradeDate.push_back(c.tradeDate[i]);
    if (c.orderKey != nullptr) kept.key.push_back(key);
    if (sides != nullptr) kept.side.push_back(sides[i]);
    if (openInterest != nullptr) kept.openInterest.push_back(openInterest[i]);
  }
}

// The moment the scope of the open bar ends: the end of its session, or of
// its trading day's last session; none (false) for the scope of the whole
// history.
bool ScopeEnd(const InfoBarStreamState& st, std::int64_t& end) {
  const detail::InfoStreamConfig& config = *st.config;
  const InfoScope scope = config.setup.options.scope;
  if (scope == InfoScope::Never || st.walk.day == InvalidValue) return false;
  const auto sessions = GetTradingDaySessions(config.calendar, config.sessions, st.walk.day);
  if (sessions.empty()) return false;
  const std::size_t k = scope == InfoScope::Session ? std::min<std::size_t>(st.walk.session, sessions.size() - 1)
                                                    : sessions.size() - 1;
  detail::LocalMoments moments;
  end = moments(sessions[k].second.calendarDate, sessions[k].second.timeOfDay);
  return end != detail::LocalMoments::kNoMoment;
}

void Add(BarsSummary& to, const BarsSummary& chunk, std::size_t given, std::size_t firstLeftOut) {
  to.ticks += given;
  to.outsideSessions += chunk.outsideSessions;
  to.nonTradingDay += chunk.nonTradingDay;
  to.tradeDateMismatch += chunk.tradeDateMismatch;
  to.invalidTime += chunk.invalidTime;
  to.outOfOrder += chunk.outOfOrder;
  to.sorted = to.sorted && chunk.sorted;
  to.firstLeftOut = std::min(to.firstLeftOut, firstLeftOut);
}

}  // namespace

namespace detail {

InfoStreamConfig::InfoStreamConfig(const TradingCalendar& c, const SessionTemplate& t, const InfoBarOptions& o,
                                   const InfoStreamOptions& s)
    : calendar(c), sessions(t), setup(o), stream(s), fingerprint(InfoStreamFingerprint(c, t, o, s)) {}

}  // namespace detail

InfoBarStreamState* NewInfoBarStreamState(const TradingCalendar& calendar, const SessionTemplate& sessions,
                                          const InfoBarOptions& options, const InfoStreamOptions& streamOptions) {
  CheckInfoBarOptions(options);
  if (streamOptions.late == LateTicks::Revise) {
    throw std::invalid_argument(
        "InfoStreamOptions.late: information bars are not revised (a bar's end depends on every trade "
        "before it); late ticks are dropped or refused");
  }
  if (streamOptions.late != LateTicks::Drop && streamOptions.late != LateTicks::Error) {
    throw std::invalid_argument("InfoStreamOptions.late: unknown policy");
  }
  CheckSessionTemplate(sessions);
  CheckCalendar(calendar);
  return new InfoBarStreamState(
      std::make_shared<const detail::InfoStreamConfig>(calendar, sessions, options, streamOptions));
}

InfoBarStreamState* CopyInfoBarStreamState(const InfoBarStreamState& state) { return new InfoBarStreamState(state); }

void DeleteInfoBarStreamState(InfoBarStreamState* state) noexcept { delete state; }

std::size_t PushInfoBarStream(InfoBarStreamState& state, const TickColumns& chunk, const std::int8_t* sides,
                              const double* openInterest, InfoBarColumns& out) {
  InfoBarStreamState& st = Running(state, kPush);
  const detail::InfoStreamConfig& config = *st.config;
  const InfoBarOptions& options = config.setup.options;
  if (chunk.count == 0) return 0;
  if ((options.fields & InfoFieldOpenInterest) != 0 && openInterest == nullptr) {
    detail::RefuseInfoOption("fields", "openInterest needs the open-interest column");
  }
  // As BuildInfoBars: the prices and volumes are checked as they are folded
  // (split bars, which cut volumes, first), a bad tick named when the walk
  // finds one.
  const bool checkFirst = options.kind == InfoBarKind::Threshold && options.overshoot == Overshoot::Split;
  detail::CheckInfoTicks(chunk, sides, kPush, /*sidesOnly=*/!checkFirst);

  // The walk may stop part way (ticks that go back after all, a bad tick, a
  // trading day without its threshold): it starts again from a copy, and
  // when it cannot finish the stream and `out` are as they were.
  const detail::InfoWalk before = st.walk;
  ColumnSizes sizes(out);
  BarsSummary placed;
  std::size_t lastFolded = detail::Forming::kHeld;
  detail::TickPlacer::Session session;
  bool again = false;
  const auto walk = [&](const TickColumns& ticks, const std::int8_t* s, const double* oi, bool hopeful) {
    if (again) {
      st.walk = before;
      sizes.Restore();
    }
    again = true;
    placed = BarsSummary{};
    lastFolded = detail::Forming::kHeld;
    detail::TickPlacer placer(ticks, config.calendar, config.sessions, placed, hopeful);
    placer.Resume(st.placed);
    bool valid = true;
    if (!detail::WalkInfoBars(config.setup, st.walk, ticks, s, oi, placer, out, /*ends=*/false, valid,
                              &lastFolded)) {
      return false;
    }
    if (!(valid && placer.Valid())) detail::CheckInfoTicks(chunk, sides, kPush);
    session = placer.Current();
    return true;
  };
  // Mostly the chunk goes on from the ticks before it in order, and the walk
  // finds out as it goes; else (or when the walk stops on a fault) the late
  // ticks are taken out first and the rest walked after a look at their order.
  KeptTicks kept;
  std::size_t late = 0;
  bool inOrder = false;
  try {
    try {
      inOrder = StartsInOrder(st, chunk) && walk(chunk, sides, openInterest, true);
    } catch (const std::invalid_argument&) {
    }
    if (!inOrder) {
      // A late tick is dropped, but never a bad one silently.
      detail::CheckInfoTicks(chunk, sides, kPush);
      TakeOutLate(st, chunk, sides, openInterest, kept, late);
      walk(kept.Columns(chunk), sides != nullptr ? kept.side.data() : nullptr,
           openInterest != nullptr ? kept.openInterest.data() : nullptr, false);
    }
  } catch (...) {
    st.walk = before;
    sizes.Restore();
    if (!checkFirst) detail::CheckInfoTicks(chunk, sides, kPush);
    throw;
  }
  const TickColumns ticks = inOrder ? chunk : kept.Columns(chunk);
  const double* keptInterest = inOrder || openInterest == nullptr ? openInterest : kept.openInterest.data();
  st.placed = session;
  detail::HoldInfoBar(st.walk, ticks, keptInterest);
  const std::size_t leftOut = placed.firstLeftOut == static_cast<std::size_t>(-1)
                                  ? placed.firstLeftOut
                                  : st.position + (inOrder ? placed.firstLeftOut : kept.row[placed.firstLeftOut]);
  Add(st.walk.tally.summary, placed, chunk.count, leftOut);
  st.position += chunk.count;
  st.late += late;
  st.lateDropped += late;
  if (lastFolded != detail::Forming::kHeld) {
    const std::uint32_t date = ticks.calendarDate[lastFolded], time = ticks.timeOfDay[lastFolded];
    const std::int64_t m = st.moments(date, time);
    if (!st.haveLatest || m >= st.latestMoment) {
      st.haveLatest = true;
      st.latestMoment = m;
      st.latestStamp = std::max(st.latestStamp, Stamp(date, time));
      st.latestKey = ticks.orderKey != nullptr ? ticks.orderKey[lastFolded] : std::numeric_limits<std::int64_t>::min();
    }
  }
  return out.bars.flags.size() - sizes.Bars();
}

std::size_t AdvanceInfoBarStream(InfoBarStreamState& state, std::uint32_t calendarDate, std::uint32_t timeOfDay,
                                 InfoBarColumns& out) {
  constexpr const char* kCall = "InfoBarStream::AdvanceTo";
  InfoBarStreamState& st = Running(state, kCall);
  const std::int64_t m = detail::LocalMoments{}(calendarDate, timeOfDay);
  if (m == detail::LocalMoments::kNoMoment) {
    throw std::invalid_argument(std::string(kCall) + ": " + Moment(calendarDate, timeOfDay) +
                                " is not a date (yyyymmdd) and time of day (hhmmss, at most 240000)");
  }
  if (st.advanced && m < st.advancedMoment) {
    throw std::logic_error(std::string(kCall) + ": " + Moment(calendarDate, timeOfDay) +
                           " is before the moment advanced to before");
  }
  st.advanced = true;
  st.advancedMoment = m;
  if (!st.haveLatest || m > st.latestMoment) {
    st.haveLatest = true;
    st.latestMoment = m;
    st.latestStamp = std::max(st.latestStamp, Stamp(calendarDate, timeOfDay));
    st.latestKey = std::numeric_limits<std::int64_t>::min();
  }
  const std::size_t before = out.bars.flags.size();
  std::int64_t end = 0;
  if (st.walk.open && ScopeEnd(st, end) && m > end) detail::EndInfoScope(st.config->setup, st.walk, out);
  return out.bars.flags.size() - before;
}

std::size_t FinishInfoBarStream(InfoBarStreamState& state, InfoBarColumns& out) {
  InfoBarStreamState& st = Running(state, "InfoBarStream::Finish");
  const std::size_t before = out.bars.flags.size();
  detail::EndInfoWalk(st.config->setup, st.walk, out);
  st.finished = true;
  return out.bars.flags.size() - before;
}

InfoBarColumns InfoFormingBar(const InfoBarStreamState& state) {
  InfoBarColumns out;
  detail::AppendFormingBar(state.config->setup, state.walk, out);
  return out;
}

InfoStreamSummary SummarizeInfoBarStream(const InfoBarStreamState& state) {
  InfoStreamSummary s;
  const detail::InfoTally& t = state.walk.tally;
  s.bars = t.summary;
  s.partialBars = t.partialBars;
  s.droppedBars = t.droppedBars;
  s.droppedTicks = t.droppedTicks;
  s.late = state.late;
  s.lateDropped = state.lateDropped;
  return s;
}

}  // namespace KUtil
