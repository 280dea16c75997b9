// Progress of a long run on standard error, shown only when standard error
// is a terminal, so that pipes and log files never see it, and standard
// output is not that same terminal, so that it never runs into the rows. It appears once
// the run has handled kEvery items and is cleared when the run ends.
#ifndef KUTIL_TOOL_PROGRESS_H
#define KUTIL_TOOL_PROGRESS_H

#include <cstdint>
#include <string>

namespace kutil {

class Progress {
 public:
  static constexpr std::uint64_t kEvery = 1u << 16;

  // `what` names the items, e.g. "ticks.csv: rows".
  explicit Progress(std::string what);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // `count` items done; `done` of `total` bytes (total 0: not known).
  void Update(std::uint64_t count, std::uint64_t done = 0, std::uint64_t total = 0) {
    if (enabled_ && count >= next_) Show(count, done, total);
  }
  // Clears the line; called before an error message and at the end.
  void Clear();

 private:
  void Show(std::uint64_t count, std::uint64_t done, std::uint64_t total);

  std::string what_;
  bool enabled_;
  bool shown_ = false;
  std::uint64_t next_ = kEvery;
};

}  // namespace kutil

#endif  // KUTIL_TOOL_PROGRESS_H
