// Internal declarations of the tick-buffer subsystem: the two entry layouts,
// the entry readers of the shared and the value form, and the rules that put
// a bar on its slot.
#ifndef VOKUTIL_SRC_TICKBUFFER_TICKBUFFER_H
#define VOKUTIL_SRC_TICKBUFFER_TICKBUFFER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "records/bar_rules.h"
#include "records/little_endian.h"
#include "records/record_of.h"
#include "voKUtil/Records.h"

namespace KUtil::detail {

using SlotList = std::vector<std::pair<sec_time, sec_time>>;

// The conversion arguments that every reader reads.
struct ReadArgs {
  const unsigned char* buffer;
  double priceDivisor;  // layout 50 only
  double lotSize;
  double volumeBase;  // layout 50 only
};

// The two entry layouts, each a full policy: its field offsets and how it
// reads a price, the slot volume and the cumulative volume of an entry.

// Layout 50: integer prices scaled by a divisor, volumes in two parts.
struct Layout50 {
  static constexpr int kCode = 50;
  static constexpr std::size_t kEntrySize = 53;
  static constexpr std::size_t kFirstSeq = 12, kLastSeq = 16;
  static constexpr std::size_t kOpen = 20, kHigh = 24, kLow = 28, kClose = 32;
  static constexpr std::size_t kVolumeHigh = 36, kVolumeLow = 40;
  static constexpr std::size_t kCumHigh = 44, kCumLow = 48;
  static constexpr std::size_t kFlag = 52;
  static constexpr bool kCloseSetsFillPrice = false;

  static double Price(const unsigned char* entry, std::size_t offset, const ReadArgs& args) {
    return static_cast<double>(LoadLittleEndian<std::int32_t>(entry + offset)) / args.priceDivisor;
  }
  static double SlotVolume(const unsigned char* entry, const ReadArgs& args) {
    return TwoPart(entry, kVolumeHigh, kVolumeLow, args.volumeBase);
  }
  static double CumVolume(const unsigned char* entry, const ReadArgs& args) {
    return TwoPart(entry, kCumHigh, kCumLow, args.volumeBase);
  }

 private:
  // high + low / base, computed as (high * base + low) / base.
  static double TwoPart(const unsigned char* entry, std::size_t high, std::size_t low,
                        double base) {
    return (static_cast<double>(LoadLittleEndian<std::int32_t>(entry + high)) * base +
            static_cast<double>(LoadLittleEndian<std::int32_t>(entry + low))) /
           base;
  }
};
static_assert(Layout50::kFirstSeq + 4 == Layout50::kLastSeq &&
              Layout50::kLastSeq + 4 == Layout50::kOpen && Layout50::kOpen + 4 == Layout50::kHigh &&
              Layout50::kHigh + 4 == Layout50::kLow && Layout50::kLow + 4 == Layout50::kClose &&
              Layout50::kClose + 4 == Layout50::kVolumeHigh &&
              Layout50::kVolumeHigh + 4 == Layout50::kVolumeLow &&
              Layout50::kVolumeLow + 4 == Layout50::kCumHigh &&
              Layout50::kCumHigh + 4 == Layout50::kCumLow &&
              Layout50::kCumLow + 4 == Layout50::kFlag &&
              Layout50::kFlag + 1 == Layout50::kEntrySize,
              "layout 50 is packed: 12 unused bytes, ten int32 fields, one flag byte");

// Layout 74: double prices, plain int32 volumes.
struct Layout74 {
  static constexpr int kCode = 74;
  static constexpr std::size_t kEntrySize = 61;
  static constexpr std::size_t kFirstSeq = 12, kLastSeq = 16;
  static constexpr std::size_t kOpen = 20, kHigh = 28, kLow = 36, kClose = 44;
  static constexpr std::size_t kVolume = 52, kCum = 56;
  static constexpr std::size_t kFlag = 60;
  static constexpr bool kCloseSetsFillPrice = true;

  static double Price(const unsigned char* entry, std::size_t offset, const ReadArgs&) {
    return LoadLittleEndian<double>(entry + offset);
  }
  static double SlotVolume(const unsigned char* entry, const ReadArgs&) {
    return static_cast<double>(LoadLittleEndian<std::int32_t>(entry + kVolume));
  }
  static double CumVolume(const unsigned char* entry, const ReadArgs&) {
    return static_cast<double>(LoadLittleEndian<std::int32_t>(entry + kCum));
  }
};
static_assert(Layout74::kFirstSeq + 4 == Layout74::kLastSeq &&
              Layout74::kLastSeq + 4 == Layout74::kOpen && Layout74::kOpen + 8 == Layout74::kHigh &&
              Layout74::kHigh + 8 == Layout74::kLow && Layout74::kLow + 8 == Layout74::kClose &&
              Layout74::kClose + 8 == Layout74::kVolume && Layout74::kVolume + 4 == Layout74::kCum &&
              Layout74::kCum + 4 == Layout74::kFlag && Layout74::kFlag + 1 == Layout74::kEntrySize,
              "layout 74 is packed: 12 unused bytes, two int32, four doubles, two int32, one flag byte");

// Field access to one entry of layout L. Entry offsets are taken from the
// 64-bit index in size_t arithmetic, so no index reaches before `buffer`.
template <typename L>
struct Entry {
  const unsigned char* bytes;

  static Entry At(const unsigned char* buffer, std::uint64_t index) {
    return {buffer + static_cast<std::size_t>(index) * L::kEntrySize};
  }
  template <typename T>
  T Load(std::size_t offset) const { return LoadLittleEndian<T>(bytes + offset); }

  std::int32_t FirstSeq() const { return Load<std::int32_t>(L::kFirstSeq); }
  std::int32_t LastSeq() const { return Load<std::int32_t>(L::kLastSeq); }
  std::int32_t Flags() const { return FlagsOfCharacter(Load<std::int8_t>(L::kFlag)); }

  double Price(std::size_t offset, const ReadArgs& args) const {
    return L::Price(bytes, offset, args);
  }
  double SlotVolume(const ReadArgs& args) const { return L::SlotVolume(bytes, args); }
  double CumVolume(const ReadArgs& args) const { return L::CumVolume(bytes, args); }

  // An empty entry, one without trade: both sequence numbers 0, whatever
  // else it holds.
  bool IsEmpty() const { return FirstSeq() == 0 && LastSeq() == 0; }

  // Sequence numbers, flags and prices into `bar`; the volume is the reader's.
  void Into(sec_K& bar, const ReadArgs& args) const {
    bar.firstSeq = FirstSeq();
    bar.lastSeq = LastSeq();
    bar.flags = Flags();
    bar.open = Price(L::kOpen, args);
    bar.high = Price(L::kHigh, args);
    bar.low = Price(L::kLow, args);
    bar.close = Price(L::kClose, args);
  }
};

// Reader of the shared form: the entry's bar with the slot volume. The
// caller asks for emptiness first, so that it allocates only for a bar.
template <typename L>
struct SharedReader {
  ReadArgs args;

  bool IsEmpty(std::uint64_t index) const { return Entry<L>::At(args.buffer, index).IsEmpty(); }
  // Every field of `bar` but its time, from a non-empty entry.
  void operator()(std::uint64_t index, sec_K& bar) const {
    const Entry<L> e = Entry<L>::At(args.buffer, index);
    e.Into(bar, args);
    bar.volume = e.SlotVolume(args) * args.lotSize;
  }
};

// The bar that the value form makes for an empty entry: the default bar
// with volume 0 and every price the fill price.
inline sec_K FillBar(double price) {
  sec_K bar;
  bar.volume = 0.0;
  bar.close = bar.open = bar.high = bar.low = price;
  return bar;
}

// Reader of the value form. Volumes are the difference of the cumulative
// volume to prevCum, which then moves on to the entry's; the layout-74
// reader also moves the fill price to the entry's close. An empty entry
// gives the fill bar at the current fill price and leaves both as they are.
template <typename L>
struct ValueReader {
  ReadArgs args;
  double prevCum;
  double fillPrice;

  sec_K operator()(std::uint64_t index) {
    sec_K bar;
    Into(index, bar);
    return bar;
  }

  // The same bar written into `bar`, a default sec_K, where it is to stay:
  // the conversion builds each bar in the result's own storage.
  void Into(std::uint64_t index, sec_K& bar) {
    const Entry<L> e = Entry<L>::At(args.buffer, index);
    if (e.IsEmpty()) {
      bar = FillBar(fillPrice);
      return;
    }
    e.Into(bar, args);
    const double cum = e.CumVolume(args);
    bar.volume = (cum - prevCum) * args.lotSize;
    prevCum = cum;
    if constexpr (L::kCloseSetsFillPrice) fillPrice = bar.close;
  }
};

// A bar hands its positive last sequence number to lastSeqOut, then
// zeroBased lowers the positive sequence numbers by one. Fill bars, whose
// numbers are -1, pass through unchanged.
inline void TakeSequence(sec_K& bar, bool zeroBased, std::uint32_t& lastSeqOut) {
  if (bar.lastSeq > 0) lastSeqOut = static_cast<std::uint32_t>(bar.lastSeq);
  if (zeroBased) {
    if (bar.firstSeq > 0) --bar.firstSeq;
    if (bar.lastSeq > 0) --bar.lastSeq;
  }
}

// An earlier bar P folded into the newer bar K: P's time, open and firstSeq,
// K's close, the wider extremes, the summed volume, the joined flags and the
// larger lastSeq.
inline sec_K Fold(const sec_K& p, const sec_K& k) {
  sec_K bar = k;
  bar.time = p.time;
  bar.open = p.open;
  WidenRange(bar.high, bar.low, p.high, p.low);
  bar.volume = p.volume + k.volume;
  bar.flags = p.flags | k.flags;
  bar.firstSeq = p.firstSeq;
  RaiseLastSeq(bar.lastSeq, p.lastSeq);
  return bar;
}

// Whether the last bar of either form only holds a place.
inline bool IsPlaceholder(const std::shared_ptr<const sec_K>& bar) { return bar == nullptr; }
inline bool IsPlaceholder(const sec_K& bar) { return bar == sec_K{}; }

// Puts the bar of entry i on its slot. An entry beyond the slot list takes
// the last slot's start, replacing a placeholder before it, or else takes
// the bar before it over by folding it in; that bar leaves `bars`.
// The slot of entry i is slotOffset + i in unsigned 64-bit arithmetic, which
// wraps like the slot index of the value form's cumulative set-up: an offset
// near 2^64 puts later entries back on the first slots.
class SlotPlacer {
 public:
  SlotPlacer(const SlotList& slots, std::uint64_t slotOffset)
      : slots_(slots), slotOffset_(slotOffset) {}

  // Whether entry i lies on a slot; its bar then only takes the slot's start.
  bool OnSlot(std::uint64_t i) const { return SlotOf(i) < slots_.size(); }
  void Stamp(std::uint64_t i, sec_K& bar) const {
    bar.time = slots_[static_cast<std::size_t>(SlotOf(i))].first;
  }

  template <typename Bars>
  void operator()(Bars& bars, std::uint64_t i, sec_K& bar) const {
    if (OnSlot(i)) {
      Stamp(i, bar);
    } else if (bars.empty() || IsPlaceholder(bars.back())) {
      bar.time = slots_.back().first;
      if (!bars.empty()) bars.pop_back();
    } else {
      bar = Fold(*RecordOf(bars.back()), bar);
      bars.pop_back();
    }
  }

 private:
  std::uint64_t SlotOf(std::uint64_t i) const { return slotOffset_ + i; }  // wraps

  const SlotList& slots_;
  std::uint64_t slotOffset_;
};

// Room in `bars` for the entries [startIndex, endIndex) on top of what it
// holds. A reversed range is no size at all.
template <typename Bars>
void ReserveRange(Bars& bars, std::uint64_t startIndex, std::uint64_t endIndex) {
  if (startIndex > endIndex) throw std::length_error("MinTickToSecK: startIndex > endIndex");
  const std::uint64_t count = endIndex - startIndex;
  if (count > bars.max_size() - bars.size()) throw std::length_error("MinTickToSecK: range too long");
  bars.reserve(bars.size() + static_cast<std::size_t>(count));
}

}  // namespace KUtil::detail

#endif  // VOKUTIL_SRC_TICKBUFFER_TICKBUFFER_H
