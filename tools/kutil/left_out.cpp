/*
 * Keeps a tally of the records that fall outside the slots, so that one message can stand for them
 * all. Add runs once for each such record, and with --strict it throws at the first, before
 * anything is counted. Report is for the end of the run: it turns the tally into silence, a
 * warning or an InputError.
 */
#include "left_out.h"

#include "commands.h"
#include "text.h"

namespace kutil {
namespace {

std::string Stamp(const sec_time& t) {
  return std::to_string(t.calendarDate) + " " + FormatClock(t.timeOfDay);
}

}  // namespace

void LeftOut::Add(const std::string& path, size_t line, const sec_time& time) {
  if (strict_) {
    throw InputError(path + ":" + std::to_string(line) + ": the " + what_ + " at " + Stamp(time) +
                     " lies outside the slots of the sessions (--strict)");
  }
  // The test sees the count before the increment, so the first fields are set once, while the last
  // fields move with each record.
  if (count_++ == 0) {
    firstLine_ = line;
    first_ = time;
  }
  lastLine_ = line;
  last_ = time;
}

void LeftOut::Report(size_t placed, const SlotList& slots, const RunState& state) const {
  if (count_ == 0) return;
  const std::string span = "the slots run from " + Stamp(slots.front().first) + " to " +
                           Stamp(slots.back().second);
  if (placed == 0) {
    // Only the calendar date of the first record picks the hint. With slots from 20240104 to
    // 20240105, a record on 20240108 points to the date options, one on 20240105 to --sessions.
    const bool otherDates = first_.calendarDate < slots.front().first.calendarDate ||
                            first_.calendarDate > slots.back().second.calendarDate;
    throw InputError(
        "every " + what_ + " (" + std::to_string(count_) +
        ") lies outside the slots of the sessions: the first, on line " + std::to_string(firstLine_) +
        ", is at " + Stamp(first_) + ", but " + span + "; " +
        (otherDates ? "are --first-date and --resume-date right? A night session needs "
                      "--first-date, the evening's calendar date"
                    : "do --sessions cover the times of the file?"));
  }
  state.Warn("left out " + std::to_string(count_) + " " + what_ + (count_ == 1 ? "" : "s") +
             " outside the slots of the sessions, the first on line " + std::to_string(firstLine_) + " (" +
             Stamp(first_) + ")" +
             (count_ > 1 ? ", the last on line " + std::to_string(lastLine_) + " (" + Stamp(last_) + ")" : "") +
             "; " + span);
}

}  // namespace kutil
