// A resumable bar stream as bytes and back: a versioned little-endian
// layout of its options and state, with a fingerprint of the calendar and
// template it runs over.
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "records/state_bytes.h"
#include "trading/bar_stream_state.h"

namespace KUtil {
namespace {

struct BarStreamBytes {
  static constexpr const char* kRestore = "BarStream::Restore";
};
using Writer = detail::StateWriter;
using Reader = detail::StateReader<BarStreamBytes>;

// The fingerprint of the calendar and template a stream runs over.
std::uint64_t FingerprintOf(const TradingCalendar& calendar, const SessionTemplate& sessions) {
  detail::StateFingerprint f;
  f(calendar);
  f(sessions);
  return f.Value();
}

// The saved layout: "VKBS", the version, the fingerprint of the calendar and
// template, the options, then the state field by field, all little-endian.
// Version 2 adds, before the kept bars, whether the stream has been told
// instants and the latest one; a stream saved as version 1 had none.
// Version 3 adds, after the kept bars, the fields the stream gives, the
// open bar's fold of them and the fields of each kept bar; a stream saved
// before had none.
constexpr std::uint8_t kMagic[4] = {'V', 'K', 'B', 'S'};
constexpr std::uint32_t kVersion = 3;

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
  io(st.revisedTicks);
  detail::SummaryFields(io, w.summary);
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
  io(st.openFirst);
  io(st.openLast);
}

// A bar kept for revisions.
template <typename IO, typename K>
void KeptFields(IO& io, K& k) {
  io(k.bar.time.tradeDate);
  io(k.bar.time.calendarDate);
  io(k.bar.time.timeOfDay);
  io(k.bar.volume);
  io(k.bar.close);
  io(k.bar.open);
  io(k.bar.high);
  io(k.bar.low);
  io(k.bar.flags);
  io(k.at);
  io(k.real);
  io(k.openMoment);
  io(k.closeMoment);
}

// A bar's field sums.
template <typename IO>
void SumFields(IO& io, detail::FieldSums& sums) {
  io(sums.turnover);
  io(sums.buyVolume);
  io(sums.sellVolume);
  io(sums.trades);
  io(sums.ticks);
}

// The fields of a kept bar.
template <typename IO, typename C>
void KeptFieldFields(IO& io, C& c) {
  SumFields(io, c.sums);
  io(c.firstTime);
  io(c.lastTime);
  io(c.interest);
}

// The fields a stream gives and the open bar's fold of them.
template <typename IO, typename Options>
void FieldFields(IO& io, Options& options, detail::FieldFold& f) {
  io(options.fields);
  io(options.multiplier);
  SumFields(io, f.sums);
  io(f.rule.previousPrice);
  io(f.rule.previousSign);
  io(f.firstTime);
  io(f.lastTime);
  io(f.interest);
  io(f.lastInterest);
}

}  // namespace

std::vector<std::uint8_t> SaveBarStream(const BarStreamState& st) {
  Writer out;
  for (const std::uint8_t b : kMagic) out(b);
  out(kVersion);
  out(FingerprintOf(st.calendar, st.sessions));
  BarOptions options = st.options;
  BarRules rules = st.rules;
  BarStreamOptions so = st.streamOptions;
  Fields(out, options, rules, so);
  WalkState w = st.walk;
  BarStreamState::SettleCarried(w);
  std::int32_t curDay = w.cur.day;
  bool haveFillGrid = !w.fillGrid.Empty();
  std::int32_t fillGridDay = w.fillGrid.day;
  Fields(out, st, w, curDay, haveFillGrid, fillGridDay);
  out(st.onInstants);
  out(st.latestInstant);
  out(st.kept.size());
  for (auto k : st.kept) KeptFields(out, k);
  BarFieldOptions fields = st.fieldOptions;
  FieldFields(out, fields, w.fields);
  for (auto k : st.kept) KeptFieldFields(out, k.fields);
  return std::move(out.bytes);
}

BarStreamState* RestoreBarStreamState(const std::vector<std::uint8_t>& bytes, const TradingCalendar& calendar,
                                      const SessionTemplate& sessions) {
  Reader in(bytes);
  for (const std::uint8_t b : kMagic) {
    if (in.Load<std::uint8_t>() != b) Reader::Fail("no mark VKBS at the start");
  }
  const auto version = in.Load<std::uint32_t>();
  if (version < 1 || version > kVersion) {
    Reader::Fail("layout version " + std::to_string(version) + " is not 1, 2 or 3");
  }
  if (in.Load<std::uint64_t>() != FingerprintOf(calendar, sessions)) {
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
  if (version >= 2) {
    in(state->onInstants);
    in(state->latestInstant);
  }
  std::size_t keptCount = 0;
  in(keptCount);
  if (keptCount > state->KeptWindow()) Reader::Fail("more bars kept than the revise window");
  state->kept.resize(keptCount);
  for (auto& k : state->kept) KeptFields(in, k);
  if (version >= 3) {
    BarFieldOptions fields;
    FieldFields(in, fields, w.fields);
    for (auto& k : state->kept) KeptFieldFields(in, k.fields);
    state->fieldOptions = fields;
    state->Check();  // the fields as a new stream's
  }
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

}  // namespace KUtil
