// Minute-tick buffers for tests, written from named fields.
//
// An entry is stated either in the fields of its layout (Entry50, Entry74)
// or as a layout-free Tick that either layout can hold; the writer lays the
// fields out one after another in the order and widths of the layout,
// little-endian, with the 12 leading bytes that the library does not read
// filled with a pattern. The entries start at an odd address of an
// allocation of exactly their size, so a misaligned load or a read past the
// last entry shows under the sanitizers.
#ifndef VOKUTIL_TESTS_SUPPORT_BUFFER_ENTRIES_H
#define VOKUTIL_TESTS_SUPPORT_BUFFER_ENTRIES_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "support/records.h"
#include "voKUtil/Records.h"

namespace buffer_fixture {

// An entry of layout 50: integer prices, two-part volumes (high + low / base).
struct Entry50 {
  std::int32_t firstSeq = 0;
  std::int32_t lastSeq = 0;
  std::int32_t open = 0, high = 0, low = 0, close = 0;  // scaled by the price divisor
  std::int32_t volumeHigh = 0, volumeLow = 0;           // slot volume
  std::int32_t cumHigh = 0, cumLow = 0;                 // cumulative volume of the day
  std::int8_t flag = ' ';
};

// An entry of layout 74: double prices, int32 volumes.
struct Entry74 {
  std::int32_t firstSeq = 0;
  std::int32_t lastSeq = 0;
  double open = 0, high = 0, low = 0, close = 0;
  std::int32_t volume = 0;     // slot volume
  std::int32_t cumVolume = 0;  // cumulative volume of the day
  std::int8_t flag = ' ';
};

inline constexpr std::size_t kEntrySize50 = 53;
inline constexpr std::size_t kEntrySize74 = 61;
inline constexpr unsigned char kUnusedByte = 0xA5;

// A slot summary that either layout can hold. Volumes are doubles so that a
// layout-50 test can state a fractional two-part volume.
struct Tick {
  std::int32_t firstSeq = 0;
  std::int32_t lastSeq = 0;
  double open = 0, high = 0, low = 0, close = 0;
  double volume = 0;     // slot volume
  double cumVolume = 0;  // cumulative volume of the day
  std::int8_t flag = '0';  // '0' is flag 0x10, a real bar
};

// Ticks of one day with each cumulative volume the running sum of the slot
// volumes before it; empty ticks (sequence numbers 0) add nothing.
inline std::vector<Tick> Day(std::vector<Tick> ticks, double startCum = 0) {
  double cum = startCum;
  for (Tick& t : ticks) {
    cum += t.volume;
    t.cumVolume = cum;
  }
  return ticks;
}

// Divisor and base with which Ticks are written as layout 50.
inline constexpr double kPriceDivisor = 100.0;
inline constexpr double kVolumeBase = 10000.0;

class Buffer {
 public:
  explicit Buffer(const std::vector<Entry50>& entries) : layoutCode_(50) {
    for (const Entry50& e : entries) {
      const std::size_t start = bytes_.size();
      Unused();
      Put(e.firstSeq), Put(e.lastSeq);
      Put(e.open), Put(e.high), Put(e.low), Put(e.close);
      Put(e.volumeHigh), Put(e.volumeLow), Put(e.cumHigh), Put(e.cumLow);
      Put(e.flag);
      Check(start, kEntrySize50);
    }
    Seal();
  }

  explicit Buffer(const std::vector<Entry74>& entries) : layoutCode_(74) {
    for (const Entry74& e : entries) {
      const std::size_t start = bytes_.size();
      Unused();
      Put(e.firstSeq), Put(e.lastSeq);
      Put(e.open), Put(e.high), Put(e.low), Put(e.close);
      Put(e.volume), Put(e.cumVolume);
      Put(e.flag);
      Check(start, kEntrySize74);
    }
    Seal();
  }

  // Ticks in either layout; layout 50 scales prices by kPriceDivisor and
  // splits volumes at kVolumeBase.
  Buffer(int layoutCode, const std::vector<Tick>& ticks)
      : Buffer(layoutCode == 50 ? Buffer(To50(ticks)) : Buffer(To74(ticks))) {}

  const unsigned char* data() const { return storage_.get() + 1; }
  std::size_t size() const { return bytes_.size(); }
  int layoutCode() const { return layoutCode_; }

  static std::vector<Entry50> To50(const std::vector<Tick>& ticks) {
    std::vector<Entry50> out;
    for (const Tick& t : ticks) {
      Entry50 e;
      e.firstSeq = t.firstSeq;
      e.lastSeq = t.lastSeq;
      e.open = Scaled(t.open), e.high = Scaled(t.high), e.low = Scaled(t.low);
      e.close = Scaled(t.close);
      Split(t.volume, e.volumeHigh, e.volumeLow);
      Split(t.cumVolume, e.cumHigh, e.cumLow);
      e.flag = t.flag;
      out.push_back(e);
    }
    return out;
  }

  static std::vector<Entry74> To74(const std::vector<Tick>& ticks) {
    std::vector<Entry74> out;
    for (const Tick& t : ticks) {
      out.push_back({t.firstSeq, t.lastSeq, t.open, t.high, t.low, t.close,
                     static_cast<std::int32_t>(t.volume), static_cast<std::int32_t>(t.cumVolume),
                     t.flag});
    }
    return out;
  }

 private:
  static std::int32_t Scaled(double price) {
    return static_cast<std::int32_t>(std::llround(price * kPriceDivisor));
  }
  static void Split(double volume, std::int32_t& high, std::int32_t& low) {
    high = static_cast<std::int32_t>(std::floor(volume));
    low = static_cast<std::int32_t>(std::llround((volume - high) * kVolumeBase));
  }

  void Unused() { bytes_.insert(bytes_.end(), 12, kUnusedByte); }
  template <typename T>
  void Put(T v) { record_support::AppendLittleEndian(bytes_, v); }
  void Check(std::size_t start, std::size_t entrySize) const {
    if (bytes_.size() - start != entrySize) throw std::logic_error("entry written with a wrong size");
  }
  // One byte in front, so that entry 0 and every field are misaligned.
  void Seal() {
    storage_ = std::make_unique<unsigned char[]>(bytes_.size() + 1);
    if (!bytes_.empty()) std::memcpy(storage_.get() + 1, bytes_.data(), bytes_.size());
  }

  int layoutCode_;
  std::vector<unsigned char> bytes_;
  std::unique_ptr<unsigned char[]> storage_;
};

}  // namespace buffer_fixture

#endif  // VOKUTIL_TESTS_SUPPORT_BUFFER_ENTRIES_H
