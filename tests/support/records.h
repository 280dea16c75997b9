// Comparing, printing and writing the library's records, for the tests, the
// fuzz targets, the benchmarks and the demo alike; it needs no GoogleTest.
//
// Records are compared field by field (a sec_time too, without the 24:00
// rule of its operator==), their doubles in one of three ways:
//   Match::kExact     ==, so a NaN equals nothing (as sec_K's operator==);
//   Match::kNaNAware  equal, or both NaN: two forms that compute the same NaN agree;
//   Match::kBits      the same bits: the sign of a zero and a NaN's payload count.
//   Same(a, b)                     the records agree, NaN-aware
//   Differences(a, b, Match::kBits)  " volume 1 vs 2 ..." or "" when they agree
// PutLittleEndian writes a field as the binary formats store it.
#ifndef VOKUTIL_TESTS_SUPPORT_RECORDS_H
#define VOKUTIL_TESTS_SUPPORT_RECORDS_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "voKUtil/Records.h"

namespace record_support {

enum class Match { kExact, kNaNAware, kBits };

inline bool SameDouble(double a, double b, Match match = Match::kNaNAware) {
  switch (match) {
    case Match::kExact: return a == b;
    case Match::kNaNAware: return a == b || (a != a && b != b);
    case Match::kBits: break;
  }
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Field by field: 240000 of a date and 000000 of the next are not the same.
inline bool SameTime(const sec_time& a, const sec_time& b) {
  return a.tradeDate == b.tradeDate && a.calendarDate == b.calendarDate &&
         a.timeOfDay == b.timeOfDay;
}

// Calls visit(name, a's field, b's field) for every field of a record type,
// in declaration order.
template <typename Visit>
void VisitFields(const sec_time& a, const sec_time& b, Visit&& visit) {
  visit("tradeDate", a.tradeDate, b.tradeDate);
  visit("calendarDate", a.calendarDate, b.calendarDate);
  visit("timeOfDay", a.timeOfDay, b.timeOfDay);
}
// The five doubles of a day or second bar, in their order.
template <typename Bar, typename Visit>
void VisitBarDoubles(const Bar& a, const Bar& b, Visit&& visit) {
  visit("volume", a.volume, b.volume);
  visit("close", a.close, b.close);
  visit("open", a.open, b.open);
  visit("high", a.high, b.high);
  visit("low", a.low, b.low);
}
template <typename Visit>
void VisitFields(const day_K& a, const day_K& b, Visit&& visit) {
  visit("date", a.date, b.date);
  VisitBarDoubles(a, b, visit);
}
template <typename Visit>
void VisitFields(const sec_K& a, const sec_K& b, Visit&& visit) {
  VisitFields(a.time, b.time, visit);
  VisitBarDoubles(a, b, visit);
  visit("flags", a.flags, b.flags);
  visit("firstSeq", a.firstSeq, b.firstSeq);
  visit("lastSeq", a.lastSeq, b.lastSeq);
}
template <typename Visit>
void VisitFields(const tick_K& a, const tick_K& b, Visit&& visit) {
  VisitFields(a.time, b.time, visit);
  visit("auxWord1", a.auxWord1, b.auxWord1);
  visit("auxWord2", a.auxWord2, b.auxWord2);
  visit("volume", a.volume, b.volume);
  visit("price", a.price, b.price);
  visit("auxValue1", a.auxValue1, b.auxValue1);
  visit("auxValue2", a.auxValue2, b.auxValue2);
  visit("auxByte", a.auxByte, b.auxByte);
  visit("auxWord3", a.auxWord3, b.auxWord3);
  visit("auxWord4", a.auxWord4, b.auxWord4);
}
template <typename Visit>
void VisitFields(const sec_TA& a, const sec_TA& b, Visit&& visit) {
  visit("auxWord1", a.auxWord1, b.auxWord1);
  visit("auxWord2", a.auxWord2, b.auxWord2);
  visit("auxWord3", a.auxWord3, b.auxWord3);
  visit("auxWord4", a.auxWord4, b.auxWord4);
  visit("auxWord5", a.auxWord5, b.auxWord5);
  visit("auxValue", a.auxValue, b.auxValue);
}
template <typename Visit>
void VisitFields(const day_TA& a, const day_TA& b, Visit&& visit) {
  visit("date", a.date, b.date);
  visit("value", a.value, b.value);
}
template <typename Visit>
void VisitFields(const day_SPJ& a, const day_SPJ& b, Visit&& visit) {
  visit("date", a.date, b.date);
  visit("value", a.value, b.value);
  visit("text", a.text, b.text);
}

namespace detail {

template <typename Field>
bool SameField(const Field& a, const Field& b, Match match) {
  if constexpr (std::is_same_v<Field, double>) {
    return SameDouble(a, b, match);
  } else {
    return a == b;
  }
}

// A field as text: a character field as its number, a string quoted.
template <typename Field>
void WriteField(std::ostream& out, const Field& value) {
  if constexpr (std::is_same_v<Field, std::string>) {
    out << '\'' << value << '\'';
  } else if constexpr (sizeof(Field) == 1) {
    out << static_cast<int>(value);
  } else {
    out << value;
  }
}

}  // namespace detail

// The records agree in every field.
template <typename Record>
bool Same(const Record& a, const Record& b, Match match = Match::kNaNAware) {
  bool same = true;
  VisitFields(a, b, [&same, match](const char*, const auto& x, const auto& y) {
    same = same && detail::SameField(x, y, match);
  });
  return same;
}

// " field a vs b" for each field in which the records differ; "" when they agree.
template <typename Record>
std::string Differences(const Record& a, const Record& b, Match match = Match::kNaNAware) {
  std::ostringstream out;
  VisitFields(a, b, [&out, match](const char* name, const auto& x, const auto& y) {
    if (detail::SameField(x, y, match)) return;
    out << ' ' << name << ' ';
    detail::WriteField(out, x);
    out << " vs ";
    detail::WriteField(out, y);
  });
  return out.str();
}

// Two series hold the same records in the same order; in shared series a
// null element matches only a null element.
template <typename Record>
bool SameSeries(const std::vector<Record>& a, const std::vector<Record>& b,
                Match match = Match::kNaNAware) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!Same(a[i], b[i], match)) return false;
  }
  return true;
}
template <typename Record>
bool SameSeries(const std::vector<std::shared_ptr<const Record>>& a,
                const std::vector<std::shared_ptr<const Record>>& b,
                Match match = Match::kNaNAware) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if ((a[i] == nullptr) != (b[i] == nullptr)) return false;
    if (a[i] != nullptr && !Same(*a[i], *b[i], match)) return false;
  }
  return true;
}

// Writes `value` little-endian into the bytes at `at`, whatever the host's
// byte order; `at` need not be aligned.
template <typename T>
void PutLittleEndian(unsigned char* at, T value) {
  static_assert(std::is_arithmetic_v<T>, "fields are integers or IEEE doubles");
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  constexpr bool littleEndianHost = std::endian::native == std::endian::little;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    at[i] = bytes[littleEndianHost ? i : sizeof(T) - 1 - i];
  }
}

// Appends `value` little-endian to `bytes`.
template <typename T>
void AppendLittleEndian(std::vector<unsigned char>& bytes, T value) {
  bytes.resize(bytes.size() + sizeof(T));
  PutLittleEndian(bytes.data() + bytes.size() - sizeof(T), value);
}

}  // namespace record_support

// Readable output for the records, which GoogleTest finds by their names
// (it would otherwise print raw bytes) and any other stream user can call.
inline void PrintTo(const sec_time& t, std::ostream* os) {
  *os << t.tradeDate << "/" << t.calendarDate << " " << t.timeOfDay;
}
inline void PrintTo(const day_K& b, std::ostream* os) {
  *os << "day_K{" << b.date << ", v=" << b.volume << ", c=" << b.close << ", o=" << b.open
      << ", h=" << b.high << ", l=" << b.low << "}";
}
inline void PrintTo(const sec_K& b, std::ostream* os) {
  *os << "sec_K{";
  PrintTo(b.time, os);
  *os << ", v=" << b.volume << ", c=" << b.close << ", o=" << b.open << ", h=" << b.high
      << ", l=" << b.low << ", flags=" << b.flags << ", seq=" << b.firstSeq << ".." << b.lastSeq
      << "}";
}

#endif  // VOKUTIL_TESTS_SUPPORT_RECORDS_H
