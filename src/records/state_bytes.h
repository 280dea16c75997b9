// The saved states of the library's streams as bytes and back: one writer,
// one reader and one fingerprint that every saved layout uses. A field goes
// little-endian: a flag as one byte, an enum as int32, a size as uint64,
// any other number as itself.
#ifndef VOKUTIL_SRC_RECORDS_STATE_BYTES_H
#define VOKUTIL_SRC_RECORDS_STATE_BYTES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "records/little_endian.h"
#include "voKUtil/TradingCalendar.h"

namespace KUtil::detail {

template <typename T>
void PutStateField(std::vector<std::uint8_t>& bytes, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    StoreLittleEndian(static_cast<std::uint8_t>(value), bytes);
  } else if constexpr (std::is_enum_v<T>) {
    StoreLittleEndian(static_cast<std::int32_t>(value), bytes);
  } else if constexpr (std::is_same_v<T, std::size_t>) {
    StoreLittleEndian(static_cast<std::uint64_t>(value), bytes);
  } else {
    StoreLittleEndian(value, bytes);
  }
}

struct StateWriter {
  template <typename T>
  void operator()(const T& value) {
    PutStateField(bytes, value);
  }
  std::vector<std::uint8_t> bytes;
};

// Reads the fields back in the order they were written; bytes that end
// early, or a flag that is neither 0 nor 1, are refused in the words of
// `Owner::kRestore` (the call that restores, say "BarStream::Restore").
template <typename Owner>
class StateReader {
 public:
  explicit StateReader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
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
    const T value = LoadLittleEndian<T>(bytes_.data() + at_);
    at_ += sizeof(T);
    return value;
  }
  std::size_t Left() const { return bytes_.size() - at_; }
  bool AtEnd() const { return at_ == bytes_.size(); }
  [[noreturn]] static void Fail(const std::string& why) {
    throw std::invalid_argument(std::string(Owner::kRestore) + ": not a saved stream: " + why);
  }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_ = 0;
};

// A walk's counts, one order for every saved layout (`io` a StateWriter or
// a StateReader).
template <typename IO>
void SummaryFields(IO& io, BarsSummary& s) {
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
}

// FNV-1a over fields as StateWriter writes them. A calendar counts by its
// fields in a fixed order (the holidays and overrides sorted by date, so
// the order they were given in does not count), a template by its codes.
class StateFingerprint {
 public:
  template <typename T>
  void operator()(const T& value) {
    std::vector<std::uint8_t> bytes;
    PutStateField(bytes, value);
    for (const std::uint8_t b : bytes) hash_ = (hash_ ^ b) * 0x100000001b3ull;
  }
  void operator()(const SessionTemplate& t) {
    (*this)(t.sessionCodes.size());
    for (const std::int32_t code : t.sessionCodes) (*this)(code);
    (*this)(t.nightCount);
    (*this)(t.nightOpening);
  }
  void operator()(const TradingCalendar& calendar) {
    (*this)(calendar.weekend);
    std::vector<std::uint32_t> holidays = calendar.holidays;
    std::sort(holidays.begin(), holidays.end());
    (*this)(holidays.size());
    for (const std::uint32_t day : holidays) (*this)(day);
    std::vector<const DayOverride*> overrides;
    for (const DayOverride& d : calendar.overrides) overrides.push_back(&d);
    std::stable_sort(overrides.begin(), overrides.end(),
                     [](const DayOverride* a, const DayOverride* b) { return a->date < b->date; });
    (*this)(overrides.size());
    for (const DayOverride* d : overrides) {
      (*this)(d->date);
      (*this)(d->kind);
      (*this)(d->closeTime);
      (*this)(d->sessions);
    }
  }
  std::uint64_t Value() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

}  // namespace KUtil::detail

#endif  // VOKUTIL_SRC_RECORDS_STATE_BYTES_H
