// The records of a one-day run left out of the slots of its sessions, for one
// report at the end (or, with --strict, an error at the first).
#ifndef KUTIL_TOOL_LEFT_OUT_H
#define KUTIL_TOOL_LEFT_OUT_H

#include <string>
#include <utility>

#include "options.h"

namespace kutil {

struct RunState;

// The records a run left out, for one report at the end.
class LeftOut {
 public:
  // `what` names one record: "tick", "bar".
  LeftOut(std::string what, bool strict) : what_(std::move(what)), strict_(strict) {}

  // Counts a record left out, on line `line` of `path`; with --strict it
  // is an error at once.
  void Add(const std::string& path, size_t line, const sec_time& time);
  // The warning, or the error when every record of the run was left out.
  void Report(size_t placed, const SlotList& slots, const RunState& state) const;

 private:
  std::string what_;
  bool strict_;
  size_t count_ = 0;
  size_t firstLine_ = 0;
  size_t lastLine_ = 0;
  sec_time first_;
  sec_time last_;
};

}  // namespace kutil

#endif  // KUTIL_TOOL_LEFT_OUT_H
