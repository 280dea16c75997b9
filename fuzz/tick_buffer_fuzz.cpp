// MinTickToSecK in both forms and MinTickToSecKWithoutDPAndLotSize over a
// raw minute-tick buffer made of the input's bytes, in both entry layouts.
// Only the entries of [startIndex, endIndex) are readable: the rest of the
// block is poisoned or not there, so AddressSanitizer reports any read past
// the range the caller vouches for. Properties:
// - every entry inside the slot list becomes the bar its bytes describe,
//   stamped with its slot's start (a null pointer, or a fill bar, when empty);
// - no bar lies past the last slot, and the shared and value forms agree bar
//   for bar on time, prices, flags and sequence numbers wherever the fill bars
//   of the value form cannot differ from the null pointers of the shared one;
// - the value form's volumes add up to the growth of the cumulative volume;
// - a conversion split into chained value-form calls, continuing or re-reading
//   the last entry, gives exactly the bars of one call over the whole range.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "records/little_endian.h"
#include "voKUtil/TickBuffer.h"

namespace {

using fuzzsupport::SameBarButVolume;
using fuzzsupport::SameDouble;
using fuzzsupport::SameTime;
using KUtil::detail::LoadLittleEndian;
using Slots = std::vector<std::pair<sec_time, sec_time>>;
using SharedBars = std::vector<std::shared_ptr<const sec_K>>;

constexpr std::uint32_t kDay = 20240607;

std::int32_t LoadI32(const unsigned char* p) { return LoadLittleEndian<std::int32_t>(p); }
double LoadF64(const unsigned char* p) { return LoadLittleEndian<double>(p); }

// What one entry says, read at the offsets of its layout.
struct Entry {
  std::int32_t firstSeq, lastSeq;
  double open, high, low, close;
  double slotVolume;        // lot size not applied
  double cumulativeVolume;  // lot size not applied
  std::int32_t flags;
  bool empty() const { return firstSeq == 0 && lastSeq == 0; }
};

Entry ReadEntry(const unsigned char* e, int layout, double priceDivisor, double volumeBase) {
  Entry entry{};
  entry.firstSeq = LoadI32(e + 12);
  entry.lastSeq = LoadI32(e + 16);
  const auto twoPart = [volumeBase](const unsigned char* p) {
    return (double(LoadI32(p)) * volumeBase + double(LoadI32(p + 4))) / volumeBase;
  };
  if (layout == 50) {
    entry.open = double(LoadI32(e + 20)) / priceDivisor;
    entry.high = double(LoadI32(e + 24)) / priceDivisor;
    entry.low = double(LoadI32(e + 28)) / priceDivisor;
    entry.close = double(LoadI32(e + 32)) / priceDivisor;
    entry.slotVolume = twoPart(e + 36);
    entry.cumulativeVolume = twoPart(e + 44);
    entry.flags = static_cast<std::int8_t>(e[52]) - 32;
  } else {
    entry.open = LoadF64(e + 20);
    entry.high = LoadF64(e + 28);
    entry.low = LoadF64(e + 36);
    entry.close = LoadF64(e + 44);
    entry.slotVolume = LoadI32(e + 52);
    entry.cumulativeVolume = LoadI32(e + 56);
    entry.flags = static_cast<std::int8_t>(e[60]) - 32;
  }
  return entry;
}

std::int32_t Lowered(std::int32_t seq, bool zeroBased) {
  return zeroBased && seq > 0 ? seq - 1 : seq;
}

double PickScale(FuzzedDataProvider& in, std::initializer_list<double> usual) {
  if (in.ConsumeIntegralInRange<int>(0, 7) == 0) return in.ConsumeFloatingPoint<double>();
  const std::size_t k = in.ConsumeIntegralInRange<std::size_t>(0, usual.size() - 1);
  return usual.begin()[k];
}

// The arguments of one conversion; the buffer holds entries 0 to endIndex.
struct Conversion {
  int layout = 50;
  const unsigned char* buffer = nullptr;
  std::uint64_t slotOffset = 0, startIndex = 0, endIndex = 0;
  double priceDivisor = 1, lotSize = 1, volumeBase = 1, fillPrice = 0;
  Slots slots;
  bool zeroBased = false;
};

// The state a caller carries between value-form calls.
struct ValueState {
  std::vector<sec_K> bars;
  std::uint32_t lastSeq = 0;
  double cumAfterLast = 0, cumBeforeLast = 0;
};

void ConvertValues(const Conversion& c, ValueState& state, std::uint64_t start, std::uint64_t end,
                   std::uint32_t cumSlot, double fillPrice) {
  KUtil::MinTickToSecK(state.lastSeq, state.bars, c.layout, c.buffer, c.slotOffset, end, start,
                       c.priceDivisor, c.lotSize, c.volumeBase, cumSlot, fillPrice,
                       state.cumAfterLast, state.cumBeforeLast, c.slots, c.zeroBased);
}

bool SameValueState(const ValueState& a, const ValueState& b) {
  return a.lastSeq == b.lastSeq && SameDouble(a.cumAfterLast, b.cumAfterLast) &&
         SameDouble(a.cumBeforeLast, b.cumBeforeLast) && record_support::SameSeries(a.bars, b.bars);
}

// The value form's cumulative state drawn from the input, and what the
// set-up makes of it: the running volume starts from cumBeforeLast,
// cumAfterLast or 0 as cumSlot lies at, before or after the first slot read.
struct CumulativeStart {
  std::uint32_t cumSlot = 0;
  double afterIn = 0, beforeIn = 0;  // cumAfterLast and cumBeforeLast passed in
  double prevCum = 0;                // the running volume before the first entry
  double beforeAfterSetUp = 0;       // cumBeforeLast once the set-up has run
};

CumulativeStart DrawCumulativeStart(FuzzedDataProvider& in, std::uint64_t s0) {
  CumulativeStart start;
  start.afterIn = in.ConsumeIntegral<std::int16_t>();
  start.beforeIn = in.ConsumeIntegral<std::int16_t>();
  const int cumCase = in.ConsumeIntegralInRange<int>(0, 2);
  start.cumSlot = cumCase == 0   ? static_cast<std::uint32_t>(s0)
                  : cumCase == 1 ? static_cast<std::uint32_t>(s0) - 1
                                 : std::numeric_limits<std::uint32_t>::max();
  start.prevCum = cumCase == 0 ? start.beforeIn : s0 > start.cumSlot ? start.afterIn : 0.0;
  start.beforeAfterSetUp = s0 > start.cumSlot ? start.afterIn : start.beforeIn;
  return start;
}

ValueState StartState(std::uint32_t seqIn, const CumulativeStart& start) {
  ValueState state;
  state.lastSeq = seqIn;
  state.cumAfterLast = start.afterIn;
  state.cumBeforeLast = start.beforeIn;
  return state;
}

// What the walk over the entries found.
struct Walk {
  double prevCum = 0;         // the running volume after the last entry
  double slotVolumes = 0;     // the sum of the non-empty entries' slot volumes
  bool beyondHasEmpty = false;  // an empty entry lies on or past the last slot
};

// Entry by entry, as the bytes say. Entries inside the slot list keep their
// places; past it, everything lands on the bar of the last slot.
Walk CheckEntries(const Conversion& c, const SharedBars& shared, const ValueState& single,
                  const CumulativeStart& start, std::uint32_t seqIn, std::uint32_t sharedSeq) {
  const std::size_t entrySize = c.layout == 50 ? 53 : 61;
  const std::uint64_t count = c.endIndex - c.startIndex;
  const std::size_t slotCount = c.slots.size();
  Walk walk;
  walk.prevCum = start.prevCum;
  double fill = c.fillPrice;
  double cumBeforeLast = start.beforeAfterSetUp;
  std::uint32_t lastSeq = seqIn;
  for (std::uint64_t i = c.startIndex; i < c.endIndex; ++i) {
    const Entry e = ReadEntry(c.buffer + i * entrySize, c.layout, c.priceDivisor, c.volumeBase);
    const std::uint64_t s = c.slotOffset + i;
    const std::size_t k = static_cast<std::size_t>(i - c.startIndex);
    if (s + 1 >= slotCount && e.empty()) walk.beyondHasEmpty = true;
    // The bar of the last slot is folded into by the entries after it.
    const bool kept = s + 1 < slotCount || (s < slotCount && i + 1 == c.endIndex);
    if (kept) FUZZ_CHECK(k < shared.size() && k < single.bars.size());
    if (e.empty()) {
      if (kept) {
        FUZZ_CHECK(shared[k] == nullptr);
        const sec_K& fillBar = single.bars[k];
        FUZZ_CHECK(SameTime(fillBar.time, c.slots[s].first));
        FUZZ_CHECK(SameDouble(fillBar.open, fill) && SameDouble(fillBar.high, fill) &&
                   SameDouble(fillBar.low, fill) && SameDouble(fillBar.close, fill));
        FUZZ_CHECK(fillBar.volume == 0.0 && fillBar.flags == 0 && fillBar.firstSeq == -1 &&
                   fillBar.lastSeq == -1);
      }
    } else {
      const double valueVolume = (e.cumulativeVolume - walk.prevCum) * c.lotSize;
      if (kept) {
        FUZZ_CHECK(shared[k] != nullptr);
        const sec_K& bar = *shared[k];
        FUZZ_CHECK(SameTime(bar.time, c.slots[s].first));
        FUZZ_CHECK(bar.firstSeq == Lowered(e.firstSeq, c.zeroBased) &&
                   bar.lastSeq == Lowered(e.lastSeq, c.zeroBased) && bar.flags == e.flags);
        FUZZ_CHECK(SameDouble(bar.open, e.open) && SameDouble(bar.high, e.high) &&
                   SameDouble(bar.low, e.low) && SameDouble(bar.close, e.close));
        FUZZ_CHECK(SameDouble(bar.volume, e.slotVolume * c.lotSize));
        FUZZ_CHECK(SameBarButVolume(single.bars[k], bar));
        FUZZ_CHECK(SameDouble(single.bars[k].volume, valueVolume));
      }
      if (e.lastSeq > 0) lastSeq = static_cast<std::uint32_t>(e.lastSeq);
      walk.prevCum = e.cumulativeVolume;
      walk.slotVolumes += e.slotVolume;
      if (c.layout == 74) fill = e.close;
    }
    if (count >= 2 && i == c.endIndex - 2) cumBeforeLast = walk.prevCum;
  }
  FUZZ_CHECK(sharedSeq == lastSeq);
  FUZZ_CHECK(SameDouble(single.cumAfterLast, walk.prevCum));
  FUZZ_CHECK(SameDouble(single.cumBeforeLast, cumBeforeLast));
  return walk;
}

// Past the slot list every bar carries the last slot's start; where no empty
// entry meets the last slot, a null pointer and a fill bar fold alike, and
// the two forms agree on every bar.
void CheckBeyondTheSlots(const Conversion& c, const SharedBars& shared, const ValueState& single,
                         const Walk& walk) {
  const std::uint64_t count = c.endIndex - c.startIndex;
  const std::uint64_t s0 = c.slotOffset + c.startIndex;
  const std::size_t slotCount = c.slots.size();
  const std::size_t inside =
      s0 < slotCount ? static_cast<std::size_t>(std::min<std::uint64_t>(count, slotCount - s0)) : 0;
  for (std::size_t k = inside; k < shared.size(); ++k) {
    if (shared[k] != nullptr) FUZZ_CHECK(SameTime(shared[k]->time, c.slots.back().first));
  }
  for (std::size_t k = inside; k < single.bars.size(); ++k) {
    FUZZ_CHECK(SameTime(single.bars[k].time, c.slots.back().first));
  }
  if (!walk.beyondHasEmpty) {
    FUZZ_CHECK(shared.size() == single.bars.size());
    for (std::size_t k = 0; k < shared.size(); ++k) {
      if (shared[k] != nullptr) FUZZ_CHECK(SameBarButVolume(single.bars[k], *shared[k]));
    }
  }
}

// With whole volumes every sum is exact: folding loses no volume, and the
// value form's volumes add up to the growth of the cumulative volume.
void CheckVolumeSums(const Conversion& c, const SharedBars& shared, const ValueState& single,
                     const CumulativeStart& start, const Walk& walk) {
  if (c.lotSize != 1.0 || (c.layout != 74 && c.volumeBase != 1.0)) return;
  double sharedVolume = 0, valueVolume = 0;
  for (const auto& bar : shared) sharedVolume += bar == nullptr ? 0.0 : bar->volume;
  for (const auto& bar : single.bars) valueVolume += bar.volume;
  FUZZ_CHECK(SameDouble(sharedVolume, walk.slotVolumes));
  FUZZ_CHECK(SameDouble(valueVolume, walk.prevCum - start.prevCum));
}

// A caller's default bar at the end of `bars` is a placeholder that the
// first entry past the slot list replaces; otherwise it stays in front.
void CheckPlaceholder(const Conversion& c, const ValueState& single, const CumulativeStart& start,
                      std::uint32_t seqIn) {
  ValueState prefixed = StartState(seqIn, start);
  prefixed.bars.assign(1, sec_K{});
  ConvertValues(c, prefixed, c.startIndex, c.endIndex, start.cumSlot, c.fillPrice);
  ValueState expected = single;
  const std::uint64_t count = c.endIndex - c.startIndex;
  if (count == 0 || c.slotOffset + c.startIndex < c.slots.size()) {
    expected.bars.insert(expected.bars.begin(), sec_K{});
  }
  FUZZ_CHECK(SameValueState(prefixed, expected));
}

// Chained calls: [start, mid) then [mid, end), continuing from
// cumAfterLast; and [start, mid + 1) then [mid, end), re-reading entry mid
// from cumBeforeLast after taking its bar back.
void CheckChainedCalls(FuzzedDataProvider& in, const Conversion& c, std::uint32_t seqIn) {
  const std::uint64_t count = c.endIndex - c.startIndex;
  if (count < 2) return;
  const std::uint64_t mid = c.startIndex + in.ConsumeIntegralInRange<std::uint64_t>(1, count - 1);
  const auto nextFill = [&c](const ValueState& state) {
    return c.layout == 74 && !state.bars.empty() ? state.bars.back().close : c.fillPrice;
  };
  ValueState first;
  first.lastSeq = seqIn;
  first.cumAfterLast = 0;
  first.cumBeforeLast = 0;
  ValueState whole = first;
  ConvertValues(c, whole, c.startIndex, c.endIndex, std::numeric_limits<std::uint32_t>::max(),
                c.fillPrice);

  ValueState chained = first;
  ConvertValues(c, chained, c.startIndex, mid, std::numeric_limits<std::uint32_t>::max(),
                c.fillPrice);
  ConvertValues(c, chained, mid, c.endIndex, static_cast<std::uint32_t>(c.slotOffset + mid - 1),
                nextFill(chained));
  FUZZ_CHECK(SameValueState(chained, whole));

  if (c.slotOffset + mid < c.slots.size() && mid > c.startIndex) {
    ValueState reread = first;
    ConvertValues(c, reread, c.startIndex, mid + 1, std::numeric_limits<std::uint32_t>::max(),
                  c.fillPrice);
    reread.bars.pop_back();
    ConvertValues(c, reread, mid, c.endIndex, static_cast<std::uint32_t>(c.slotOffset + mid),
                  nextFill(reread));
    FUZZ_CHECK(SameValueState(reread, whole));
  }
}

void CheckConversion(FuzzedDataProvider& in, const Conversion& c, std::uint32_t seqIn) {
  const std::uint64_t count = c.endIndex - c.startIndex;
  const std::uint64_t s0 = c.slotOffset + c.startIndex;

  std::uint32_t sharedSeq = seqIn;
  const SharedBars shared =
      KUtil::MinTickToSecK(sharedSeq, c.layout, c.buffer, c.slotOffset, c.endIndex, c.startIndex,
                           c.priceDivisor, c.lotSize, c.volumeBase, c.slots, c.zeroBased);
  std::uint32_t plainSeq = seqIn;
  const SharedBars plain = KUtil::MinTickToSecKWithoutDPAndLotSize(
      plainSeq, c.layout, c.buffer, c.slotOffset, c.endIndex, c.startIndex, c.volumeBase, c.slots);
  std::uint32_t unitSeq = seqIn;
  const SharedBars unit =
      KUtil::MinTickToSecK(unitSeq, c.layout, c.buffer, c.slotOffset, c.endIndex, c.startIndex, 1.0,
                           1.0, c.volumeBase, c.slots, false);
  FUZZ_CHECK(record_support::SameSeries(plain, unit) && plainSeq == unitSeq);

  const CumulativeStart start = DrawCumulativeStart(in, s0);
  ValueState single = StartState(seqIn, start);
  ConvertValues(c, single, c.startIndex, c.endIndex, start.cumSlot, c.fillPrice);

  if (c.slots.empty() || (c.layout != 50 && c.layout != 74)) {
    FUZZ_CHECK(shared.empty() && plain.empty() && single.bars.empty());
    FUZZ_CHECK(sharedSeq == seqIn && single.lastSeq == seqIn);
    FUZZ_CHECK(SameDouble(single.cumAfterLast, start.afterIn));
    return;
  }

  FUZZ_CHECK(shared.size() <= count && single.bars.size() <= count);
  FUZZ_CHECK(sharedSeq == single.lastSeq && sharedSeq == plainSeq);

  const Walk walk = CheckEntries(c, shared, single, start, seqIn, sharedSeq);
  CheckBeyondTheSlots(c, shared, single, walk);
  CheckVolumeSums(c, shared, single, start, walk);
  CheckPlaceholder(c, single, start, seqIn);
  CheckChainedCalls(in, c, seqIn);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Conversion c;
  c.layout = in.ConsumeIntegralInRange<int>(0, 31) == 0 ? in.ConsumeIntegral<int>()
             : in.ConsumeBool()                         ? 50
                                                        : 74;
  const std::size_t entrySize = c.layout == 50 ? 53 : 61;

  // One-minute slots from 09:30; now and then none at all.
  const std::size_t slotCount = in.ConsumeIntegralInRange<int>(0, 15) == 0
                                    ? 0
                                    : in.ConsumeIntegralInRange<std::size_t>(1, 40);
  for (std::uint32_t s = 0; s < slotCount; ++s) {
    const std::uint32_t minute = 9 * 60 + 30 + s;
    c.slots.push_back({{kDay, kDay, minute / 60 * 10000 + minute % 60 * 100},
                       {kDay, kDay, (minute + 1) / 60 * 10000 + (minute + 1) % 60 * 100}});
  }
  c.slotOffset = in.ConsumeIntegralInRange<std::uint64_t>(0, 48);
  c.priceDivisor = PickScale(in, {1.0, 100.0, 10000.0, 0.5});
  c.lotSize = PickScale(in, {1.0, 100.0, 0.01});
  c.volumeBase = PickScale(in, {10000.0, 1.0, 100.0});
  c.fillPrice = PickScale(in, {10.0, 0.0, 123.25});
  c.zeroBased = in.ConsumeBool();
  const auto seqIn = in.ConsumeIntegral<std::uint32_t>();
  const auto emptyMask = in.ConsumeIntegral<std::uint64_t>();
  const auto startPick = in.ConsumeIntegral<std::uint16_t>();
  const auto endPick = in.ConsumeIntegral<std::uint16_t>();
  // The parameters of the chained calls come from the end of the input; the
  // entries take what is left, minus a few bytes kept for them.
  std::vector<unsigned char> bytes =
      in.ConsumeBytes<unsigned char>(in.remaining_bytes() > 16 ? in.remaining_bytes() - 16 : 0);

  const std::uint64_t entries = bytes.size() / entrySize;
  c.startIndex = startPick % (entries + 1);
  c.endIndex = c.startIndex + endPick % (entries - c.startIndex + 1);
  // Entries whose bit is set in the mask are made empty.
  for (std::uint64_t i = 0; i < entries && i < 64; ++i) {
    if ((emptyMask >> i) & 1) std::memset(bytes.data() + i * entrySize + 12, 0, 8);
  }

  // The block ends with entry endIndex - 1 and the entries before startIndex
  // are poisoned: the caller vouches for [startIndex, endIndex) alone.
  const std::size_t blockSize = static_cast<std::size_t>(c.endIndex) * entrySize;
  std::unique_ptr<unsigned char[]> block(new unsigned char[blockSize]);
  if (blockSize > 0) std::memcpy(block.get(), bytes.data(), blockSize);
  const std::size_t unread = static_cast<std::size_t>(c.startIndex) * entrySize;
  ASAN_POISON_MEMORY_REGION(block.get(), unread);
  c.buffer = block.get();
  CheckConversion(in, c, seqIn);
  ASAN_UNPOISON_MEMORY_REGION(block.get(), unread);
  return 0;
}
