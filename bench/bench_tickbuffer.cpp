// MinTickToSecK over a million buffer entries (layouts 50 and 74, shared and
// value form) and FilterFakedBar over a million second bars.
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "data.h"
#include "suite.h"
#include "voKUtil/TickBuffer.h"

namespace bench {
namespace {

constexpr std::size_t kEntries = 1000000;
constexpr std::uint32_t kDay = 20240311;
constexpr double kPriceDivisor = 100.0, kLotSize = 100.0, kVolumeBase = 10000.0, kFill = 1000.0;

using SharedSecs = std::vector<std::shared_ptr<const sec_K>>;

// The two entry layouts as the generator writes them. Fields are
// little-endian, as on every machine this suite runs on, so memcpy reads
// and writes one.
struct Layout {
  std::size_t size;
  bool doublePrices;  // 74: doubles and one-part volumes; 50: scaled integers
};
constexpr Layout kLayout50{53, false};
constexpr Layout kLayout74{61, true};

template <typename T>
T Read(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
void Write(unsigned char* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// One entry per one-second slot; about one in ten is empty (sequence numbers
// 0 and 0, its other fields left as noise), most flags are "0" (real bar).
std::vector<unsigned char> MakeBuffer(const Layout& layout) {
  std::vector<unsigned char> buffer(kEntries * layout.size);
  const std::vector<Ohlc> walk = RandomWalk(kEntries, 500);
  std::int32_t seq = 0;
  std::int64_t cumUnits = 0;  // cumulative volume in 1/volumeBase
  for (std::size_t i = 0; i < kEntries; ++i) {
    unsigned char* e = buffer.data() + i * layout.size;
    for (std::size_t k = 0; k < 12; ++k) e[k] = static_cast<unsigned char>(Mix(501, i * 16 + k));
    const std::uint64_t h = Mix(502, i);
    const bool empty = h % 10 == 0;
    const std::int32_t first = empty ? 0 : seq + 1;
    seq += empty ? 0 : static_cast<std::int32_t>(1 + h / 16 % 3);
    const std::int32_t last = empty ? 0 : seq;
    Write(e + 12, first);
    Write(e + 16, last);
    const std::int32_t units = static_cast<std::int32_t>(1 + h / 64 % 100) * 10000 +
                               static_cast<std::int32_t>(h / 8192 % 10000);
    if (!empty) cumUnits += layout.doublePrices ? units / 10000 * 10000 : units;
    const Ohlc& o = walk[i];
    if (layout.doublePrices) {
      Write(e + 20, o.open);
      Write(e + 28, o.high);
      Write(e + 36, o.low);
      Write(e + 44, o.close);
      Write(e + 52, units / 10000);
      Write(e + 56, static_cast<std::int32_t>(cumUnits / 10000));
    } else {
      Write(e + 20, static_cast<std::int32_t>(o.open * 100 + 0.5));
      Write(e + 24, static_cast<std::int32_t>(o.high * 100 + 0.5));
      Write(e + 28, static_cast<std::int32_t>(o.low * 100 + 0.5));
      Write(e + 32, static_cast<std::int32_t>(o.close * 100 + 0.5));
      Write(e + 36, units / 10000);
      Write(e + 40, units % 10000);
      Write(e + 44, static_cast<std::int32_t>(cumUnits / 10000));
      Write(e + 48, static_cast<std::int32_t>(cumUnits % 10000));
    }
    e[layout.size - 1] = static_cast<unsigned char>(h / 1048576 % 5 == 0 ? ' ' : '0');
  }
  return buffer;
}

template <int Code>
const std::vector<unsigned char>& Buffer() {
  static const auto buffer = MakeBuffer(Code == 50 ? kLayout50 : kLayout74);
  return buffer;
}
const Slots& EntrySlots() {
  static const auto slots = SecondSlots(kEntries, kDay);
  return slots;
}

// Reads one entry into `bar`: sequence numbers, flags and prices, written
// straight into the destination record (no record built aside and copied).
// Returns the slot volume and the cumulative volume; the caller, which knows
// the form, sets the bar's volume.
template <bool Doubles>
std::pair<double, double> ReadEntry(const unsigned char* e, sec_K& bar) {
  bar.firstSeq = Read<std::int32_t>(e + 12);
  bar.lastSeq = Read<std::int32_t>(e + 16);
  if constexpr (Doubles) {
    bar.flags = static_cast<std::int32_t>(Read<std::int8_t>(e + 60)) - 32;
    bar.open = Read<double>(e + 20);
    bar.high = Read<double>(e + 28);
    bar.low = Read<double>(e + 36);
    bar.close = Read<double>(e + 44);
    return {Read<std::int32_t>(e + 52), Read<std::int32_t>(e + 56)};
  } else {
    bar.flags = static_cast<std::int32_t>(Read<std::int8_t>(e + 52)) - 32;
    bar.open = Read<std::int32_t>(e + 20) / kPriceDivisor;
    bar.high = Read<std::int32_t>(e + 24) / kPriceDivisor;
    bar.low = Read<std::int32_t>(e + 28) / kPriceDivisor;
    bar.close = Read<std::int32_t>(e + 32) / kPriceDivisor;
    return {(Read<std::int32_t>(e + 36) * kVolumeBase + Read<std::int32_t>(e + 40)) / kVolumeBase,
            (Read<std::int32_t>(e + 44) * kVolumeBase + Read<std::int32_t>(e + 48)) / kVolumeBase};
  }
}

bool IsEmptyEntry(const unsigned char* e) {
  return Read<std::int32_t>(e + 12) == 0 && Read<std::int32_t>(e + 16) == 0;
}

// lastSeqOut, then the zero-based sequence numbers.
void TakeSequence(sec_K& bar, std::uint32_t& lastSeqOut) {
  if (bar.lastSeq > 0) lastSeqOut = static_cast<std::uint32_t>(bar.lastSeq);
  if (bar.firstSeq > 0) --bar.firstSeq;
  if (bar.lastSeq > 0) --bar.lastSeq;
}

const sec_time& SlotStart(const Slots& slots, std::size_t i) {
  return i < slots.size() ? slots[i].first : slots.back().first;
}

// The least the shared form must do: one pass that reads every entry with
// memcpy and stores a null or one new record per entry into a reserved
// vector (every entry here lies on a slot).
template <bool Doubles>
SharedSecs LimitShared(std::uint32_t& lastSeqOut, const unsigned char* buffer, const Slots& slots) {
  constexpr std::size_t size = Doubles ? 61 : 53;
  SharedSecs out;
  out.reserve(kEntries);
  for (std::size_t i = 0; i < kEntries; ++i) {
    const unsigned char* e = buffer + i * size;
    if (IsEmptyEntry(e)) {
      out.emplace_back();
      continue;
    }
    auto record = std::make_shared<sec_K>();
    sec_K& bar = *record;
    bar.volume = ReadEntry<Doubles>(e, bar).first * kLotSize;
    TakeSequence(bar, lastSeqOut);
    bar.time = SlotStart(slots, i);
    out.push_back(std::move(record));
  }
  return out;
}

// The least the value form must do: the same pass over the first n entries
// writing each bar, or a fill bar, into the caller's reserved vector, with
// volumes from the difference of cumulative volumes.
template <bool Doubles>
void LimitValue(std::uint32_t& lastSeqOut, std::vector<sec_K>& bars, const unsigned char* buffer,
                double& cumAfterLast, double& cumBeforeLast, const Slots& slots,
                std::size_t n = kEntries) {
  constexpr std::size_t size = Doubles ? 61 : 53;
  double prevCum = cumBeforeLast;  // the call starts at the saved slot
  double fill = kFill;
  if (bars.capacity() < n) bars.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char* e = buffer + i * size;
    sec_K& bar = bars.emplace_back();
    if (IsEmptyEntry(e)) {
      bar.volume = 0.0;
      bar.open = bar.high = bar.low = bar.close = fill;
    } else {
      const double cum = ReadEntry<Doubles>(e, bar).second;
      bar.volume = (cum - prevCum) * kLotSize;
      prevCum = cum;
      if (Doubles) fill = bar.close;
      TakeSequence(bar, lastSeqOut);
    }
    bar.time = SlotStart(slots, i);
    if (i + 2 == n) cumBeforeLast = prevCum;
  }
  cumAfterLast = prevCum;
}

template <int Code>
void TickCases() {
  constexpr bool doubles = Code == 74;
  const std::string layoutName = "layout" + std::to_string(Code);

  auto sharedLib = [] {
    static std::once_flag checked;
    std::call_once(checked, [] {
      std::uint32_t a = 0, b = 0;
      const SharedSecs lib = KUtil::MinTickToSecK(a, Code, Buffer<Code>().data(), 0, kEntries, 0,
                                                  kPriceDivisor, kLotSize, kVolumeBase,
                                                  EntrySlots(), true);
      if (!SameShared(lib, LimitShared<doubles>(b, Buffer<Code>().data(), EntrySlots())) || a != b) {
        Disagree("MinTickToSecK, shared form");
      }
    });
    return [&buffer = Buffer<Code>(), &slots = EntrySlots()] {
      std::uint32_t lastSeq = 0;
      benchmark::DoNotOptimize(KUtil::MinTickToSecK(lastSeq, Code, buffer.data(), 0, kEntries, 0,
                                                    kPriceDivisor, kLotSize, kVolumeBase, slots,
                                                    true));
    };
  };
  auto sharedLimit = [] {
    return [&buffer = Buffer<Code>(), &slots = EntrySlots()] {
      std::uint32_t lastSeq = 0;
      benchmark::DoNotOptimize(LimitShared<doubles>(lastSeq, buffer.data(), slots));
    };
  };
  Pair("MinTickToSecK/shared/" + layoutName + "/1000000", kEntries, sharedLib, sharedLimit);
  ThreadedPair("Threads/MinTickToSecK/shared/" + layoutName + "/1000000", kEntries, sharedLib,
               sharedLimit);

  // The value form over the first n entries of the buffer.
  const auto valueCase = [](std::size_t n) {
    auto lib = [n] {
      static std::once_flag checked[2];
      std::call_once(checked[n == kEntries ? 0 : 1], [n] {
        std::uint32_t a = 0, b = 0;
        double afterA = 0, beforeA = 0, afterB = 0, beforeB = 0;
        std::vector<sec_K> lib, limit;
        KUtil::MinTickToSecK(a, lib, Code, Buffer<Code>().data(), 0, n, 0, kPriceDivisor,
                             kLotSize, kVolumeBase, 0, kFill, afterA, beforeA, EntrySlots(), true);
        LimitValue<doubles>(b, limit, Buffer<Code>().data(), afterB, beforeB, EntrySlots(), n);
        if (lib != limit || a != b || afterA != afterB || beforeA != beforeB) {
          Disagree("MinTickToSecK, value form");
        }
      });
      return [n, &buffer = Buffer<Code>(), &slots = EntrySlots(),
              bars = std::vector<sec_K>()]() mutable {
        std::uint32_t lastSeq = 0;
        double after = 0, before = 0;
        bars.clear();
        KUtil::MinTickToSecK(lastSeq, bars, Code, buffer.data(), 0, n, 0, kPriceDivisor,
                             kLotSize, kVolumeBase, 0, kFill, after, before, slots, true);
        benchmark::DoNotOptimize(bars.data());
      };
    };
    auto limit = [n] {
      return [n, &buffer = Buffer<Code>(), &slots = EntrySlots(),
              bars = std::vector<sec_K>()]() mutable {
        std::uint32_t lastSeq = 0;
        double after = 0, before = 0;
        bars.clear();
        LimitValue<doubles>(lastSeq, bars, buffer.data(), after, before, slots, n);
        benchmark::DoNotOptimize(bars.data());
      };
    };
    return std::pair{lib, limit};
  };
  const auto [valueLib, valueLimit] = valueCase(kEntries);
  Pair("MinTickToSecK/value/" + layoutName + "/1000000", kEntries, valueLib, valueLimit);
  ThreadedPair("Threads/MinTickToSecK/value/" + layoutName + "/1000000", kEntries, valueLib,
               valueLimit);
  // The same on 10^4 entries a call, whose input and bars stay in each core's
  // cache: the scaling of the code itself, without the memory bandwidth that
  // bounds the case of a million entries.
  constexpr std::size_t kCached = 10000;
  const auto [cachedLib, cachedLimit] = valueCase(kCached);
  ThreadedPair("Threads/MinTickToSecK/value/" + layoutName + "/10000", kCached, cachedLib,
               cachedLimit);
}

// FilterFakedBar: a million second bars of which three in ten are faked.
const std::vector<sec_K>& ValueBars() {
  static const auto bars = SecondBars(kEntries, 20240301, 30, 510);
  return bars;
}
const SharedSecs& SharedBars() {
  static const auto bars = Share(ValueBars());
  return bars;
}

void Put(std::vector<sec_K>& out, const sec_K& b, std::int32_t added) {
  out.push_back(b);
  out.back().flags |= added;
}
void Put(SharedSecs& out, const sec_K& b, std::int32_t added) {
  auto record = std::make_shared<sec_K>(b);
  record->flags |= added;
  out.push_back(std::move(record));
}

// The least the filter must do: one pass that remembers the start bar and
// the flag bits passed on to it, and copies each output bar once, from its
// start bar straight into a vector reserved for the worst case.
template <typename Out, typename Bars>
Out LimitFilter(const Bars& bars, int minIndex) {
  Out out;
  if (bars.empty()) return out;
  out.reserve(bars.size());
  std::uint32_t prevDate = Ref(bars[0]).time.tradeDate;
  const sec_K* open = nullptr;
  std::int32_t added = 0;
  int startIndex = 0;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const sec_K& b = Ref(bars[i]);
    if (b.time.tradeDate != prevDate) {
      if (open) Put(out, *open, added);
      open = nullptr;
      prevDate = b.time.tradeDate;
    }
    const std::int32_t f = b.flags;
    if ((f & 0x12) == 0x02) {
      added |= 0x02;  // harmless when nothing is open: a start bar resets it
    } else if ((f & 0x14) == 0x04) {
      added |= 0x04;
    } else if (f & KUtil::RealBarFlag) {
      if (open && startIndex >= minIndex) Put(out, *open, added);
      open = &b;
      added = (f & 0x09) == 0x08 ? 0x01 : 0;
      if (minIndex != 0) startIndex = static_cast<int>(i);
    }
  }
  if (open && startIndex >= minIndex) Put(out, *open, added);
  return out;
}

template <typename Bars, typename Out>
void FilterCase(const std::string& form, const Bars& (*data)()) {
  Pair(
      "FilterFakedBar/" + form + "/1000000", kEntries,
      [data] {
        static std::once_flag checked;
        std::call_once(checked, [data] {
          const Out lib = KUtil::FilterFakedBar(data(), 0);
          const Out limit = LimitFilter<Out>(data(), 0);
          bool same = lib.size() == limit.size();
          for (std::size_t i = 0; same && i < lib.size(); ++i) same = Ref(lib[i]) == Ref(limit[i]);
          if (!same) Disagree("FilterFakedBar");
        });
        return [&bars = data()] { benchmark::DoNotOptimize(KUtil::FilterFakedBar(bars, 0)); };
      },
      [data] {
        return [&bars = data()] { benchmark::DoNotOptimize(LimitFilter<Out>(bars, 0)); };
      });
}

void Register() {
  TickCases<50>();
  TickCases<74>();
  FilterCase<std::vector<sec_K>, std::vector<sec_K>>("value", &ValueBars);
  FilterCase<SharedSecs, SharedSecs>("shared", &SharedBars);
}

Registration registration{Register};

}  // namespace
}  // namespace bench
