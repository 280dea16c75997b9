// TZif files (RFC 8536, versions 1 to 4): the transitions and offsets of the
// 64-bit data block (the 32-bit block of a version-1 file), and the POSIX TZ
// footer for the times after the last transition. Leap-second records are
// read past: time stamps here are POSIX seconds.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "zone/zone_rules.h"

namespace KUtil::zone {
namespace {

// The file's one reader of big-endian fields; every read is bounds-checked.
class BigEndianReader {
 public:
  BigEndianReader(std::string_view bytes, const std::string& where) : bytes_(bytes), where_(where) {}

  [[noreturn]] void Fail(const std::string& what) const {
    throw std::invalid_argument("time-zone file " + where_ + " is damaged: " + what);
  }

  void Need(std::uint64_t n, const char* what) const {
    if (n > bytes_.size() - pos_) Fail(std::string("it ends within its ") + what);
  }

  template <typename T>
  T Load(const char* what) {
    Need(sizeof(T), what);
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, bytes_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    std::uint64_t u = 0;
    for (unsigned char b : raw) u = (u << 8) | b;
    T value;
    if constexpr (sizeof(T) == 8) {
      std::memcpy(&value, &u, sizeof(T));
    } else {
      const auto narrow = static_cast<std::uint32_t>(u);
      if constexpr (sizeof(T) == 4) {
        std::memcpy(&value, &narrow, sizeof(T));
      } else {
        value = static_cast<T>(narrow);
      }
    }
    return value;
  }

  void Skip(std::uint64_t n, const char* what) {
    Need(n, what);
    pos_ += static_cast<std::size_t>(n);
  }

  std::string_view Rest() const { return bytes_.substr(pos_); }

 private:
  std::string_view bytes_;
  const std::string& where_;
  std::size_t pos_ = 0;
};

struct Header {
  char version = 0;
  std::uint32_t isutcnt = 0, isstdcnt = 0, leapcnt = 0, timecnt = 0, typecnt = 0, charcnt = 0;
};

Header ReadHeader(BigEndianReader& in) {
  in.Need(44, "header");
  Header h;
  if (in.Rest().substr(0, 4) != "TZif") in.Fail("it does not start with TZif");
  in.Skip(4, "header");
  h.version = static_cast<char>(in.Load<std::uint8_t>("header"));
  if (h.version != '\0' && (h.version < '2' || h.version > '9')) in.Fail("unknown version");
  in.Skip(15, "header");
  h.isutcnt = in.Load<std::uint32_t>("header");
  h.isstdcnt = in.Load<std::uint32_t>("header");
  h.leapcnt = in.Load<std::uint32_t>("header");
  h.timecnt = in.Load<std::uint32_t>("header");
  h.typecnt = in.Load<std::uint32_t>("header");
  h.charcnt = in.Load<std::uint32_t>("header");
  if (h.typecnt == 0) in.Fail("it has no local time type");
  if ((h.isutcnt != 0 && h.isutcnt != h.typecnt) || (h.isstdcnt != 0 && h.isstdcnt != h.typecnt)) {
    in.Fail("its indicator counts do not match its type count");
  }
  return h;
}

// The data block after `h`, with times of `timeSize` bytes.
ZoneRules ReadBlock(BigEndianReader& in, const Header& h, int timeSize) {
  const std::uint64_t size = std::uint64_t{h.timecnt} * (timeSize + 1) + std::uint64_t{h.typecnt} * 6 +
                             h.charcnt + std::uint64_t{h.leapcnt} * (timeSize + 4) + h.isstdcnt +
                             h.isutcnt;
  in.Need(size, "data block");
  std::vector<std::int64_t> times(h.timecnt);
  for (auto& t : times) {
    t = timeSize == 8 ? in.Load<std::int64_t>("transitions") : in.Load<std::int32_t>("transitions");
  }
  std::vector<std::uint8_t> typeOf(h.timecnt);
  for (auto& i : typeOf) {
    i = in.Load<std::uint8_t>("transition types");
    if (i >= h.typecnt) in.Fail("a transition names a type it does not have");
  }
  std::vector<std::int32_t> offsets(h.typecnt);
  for (auto& o : offsets) {
    o = in.Load<std::int32_t>("types");
    // -24:59:59 to +25:59:59, as the format allows.
    if (o < -89999 || o > 93599) in.Fail("an offset lies beyond 26 hours");
    in.Skip(2, "types");  // daylight flag and abbreviation index
  }
  in.Skip(std::uint64_t{h.charcnt} + std::uint64_t{h.leapcnt} * (timeSize + 4) + h.isstdcnt + h.isutcnt,
          "data block");
  if (!std::is_sorted(times.begin(), times.end()) ||
      std::adjacent_find(times.begin(), times.end()) != times.end()) {
    in.Fail("its transitions are not in ascending order");
  }
  ZoneRules rules;
  rules.transitions = std::move(times);
  rules.offsetFrom.reserve(typeOf.size());
  for (std::uint8_t i : typeOf) rules.offsetFrom.push_back(offsets[i]);
  // Before the first transition the first type holds.
  rules.offsetBefore = offsets[0];
  return rules;
}

}  // namespace

ZoneRules ParseTzif(std::string_view bytes, const std::string& where) {
  BigEndianReader in(bytes, where);
  const Header first = ReadHeader(in);
  if (first.version == '\0') return ReadBlock(in, first, 4);
  // Version 2 and later: the 32-bit block is read past, the 64-bit block and
  // the footer rule hold.
  const std::uint64_t v1 = std::uint64_t{first.timecnt} * 5 + std::uint64_t{first.typecnt} * 6 +
                           first.charcnt + std::uint64_t{first.leapcnt} * 8 + first.isstdcnt +
                           first.isutcnt;
  in.Skip(v1, "version-1 data block");
  const Header second = ReadHeader(in);
  ZoneRules rules = ReadBlock(in, second, 8);
  const std::string_view rest = in.Rest();
  if (rest.empty() || rest.front() != '\n') in.Fail("its footer does not start a line");
  const std::size_t close = rest.find('\n', 1);
  if (close == std::string_view::npos) in.Fail("its footer does not end its line");
  const std::string_view tz = rest.substr(1, close - 1);
  if (!tz.empty()) {
    rules.footer = ParsePosixRule(tz);
    if (!rules.footer) in.Fail("its footer rule \"" + std::string(tz) + "\" cannot be read");
  }
  return rules;
}

Span ZoneRules::SpanOf(std::int64_t utc) const {
  const auto after = std::upper_bound(transitions.begin(), transitions.end(), utc);
  if (after == transitions.begin()) {
    // Before the first transition; with none at all, a footer rule holds throughout.
    if (transitions.empty() && footer) return footer->SpanOf(utc);
    return {kNoBegin, transitions.empty() ? kNoEnd : transitions.front(), offsetBefore};
  }
  const auto i = static_cast<std::size_t>(after - transitions.begin()) - 1;
  if (after != transitions.end()) return {transitions[i], *after, offsetFrom[i]};
  if (!footer) return {transitions[i], kNoEnd, offsetFrom[i]};
  Span span = footer->SpanOf(utc);
  span.begin = std::max(span.begin, transitions[i]);
  return span;
}

}  // namespace KUtil::zone
