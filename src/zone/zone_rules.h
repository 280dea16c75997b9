// Internal declarations of voKUtilZone: the rules of one zone as read from a
// TZif file (RFC 8536), the POSIX TZ rule of its footer, and the lookup of a
// zone by name over the zone directories.
#ifndef VOKUTIL_SRC_ZONE_ZONE_RULES_H
#define VOKUTIL_SRC_ZONE_ZONE_RULES_H

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace KUtil::zone {

inline constexpr std::int64_t kNoBegin = std::numeric_limits<std::int64_t>::min();
inline constexpr std::int64_t kNoEnd = std::numeric_limits<std::int64_t>::max();

// A run of UTC seconds [begin, end) over which the zone keeps one offset.
struct Span {
  std::int64_t begin = kNoBegin;
  std::int64_t end = kNoEnd;
  std::int32_t offset = 0;  // seconds east of UTC
};

// The day of a year on which a POSIX rule changes the clock.
struct RuleDay {
  enum class Kind { JulianNoLeap, ZeroBased, MonthWeekDay };  // Jn, n, Mm.w.d
  Kind kind = Kind::MonthWeekDay;
  int day = 0;      // Jn: 1 to 365 (29 February never counted); n: 0 to 365
  int month = 0;    // Mm.w.d: 1 to 12
  int week = 0;     //   1 to 5, 5 being the last such weekday of the month
  int weekday = 0;  //   0 (Sunday) to 6
  std::int32_t time = 7200;  // local seconds after midnight, -167 h to 167 h
};

// A POSIX TZ rule such as "CST6CDT,M3.2.0,M11.1.0" or "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0".
struct PosixRule {
  std::int32_t standardOffset = 0;  // seconds east of UTC (the text counts west)
  bool hasDaylight = false;
  std::int32_t daylightOffset = 0;
  RuleDay start, end;  // daylight time starts (in standard time) and ends (in daylight time)

  Span SpanOf(std::int64_t utc) const;
};

// Reads a POSIX TZ rule; nothing when the text is not one.
std::optional<PosixRule> ParsePosixRule(std::string_view text);

// The local-time rules of one zone.
struct ZoneRules {
  std::vector<std::int64_t> transitions;  // UTC seconds, ascending
  std::vector<std::int32_t> offsetFrom;   // the offset from each transition on
  std::int32_t offsetBefore = 0;          // before the first transition
  std::optional<PosixRule> footer;        // after the last transition

  Span SpanOf(std::int64_t utc) const;
};

// The rules of a TZif file's bytes. Throws std::invalid_argument, naming
// `where`, for bytes that are not a sound TZif file.
ZoneRules ParseTzif(std::string_view bytes, const std::string& where);

// The rules of a zone by name: a fixed offset (UTC, +08:00, -0530, +05), or a
// file of the zone directories. Throws std::invalid_argument naming the zone
// when the name is refused or no directory holds it.
std::shared_ptr<const ZoneRules> FindZone(std::string_view name);

}  // namespace KUtil::zone

#endif  // VOKUTIL_SRC_ZONE_ZONE_RULES_H
