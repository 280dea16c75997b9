// Ticks of one trading day folded into one bar per slot, as kutil bars
// makes them from a tick file.
#ifndef KUTIL_TOOL_SLOT_FOLD_H
#define KUTIL_TOOL_SLOT_FOLD_H

#include <functional>
#include <utility>
#include <vector>

#include "voKUtil/KUtil.h"

namespace kutil {

// Ticks go to the slot that holds them, a tick between two sessions to the
// next slot, as MergeHighFreqSecK places bars. A slot's bar is complete, and
// emitted, when the first tick past its end arrives. Each bar is MergeSecK of
// its ticks, stamped with the slot's start and flagged RealBarFlag.
class SlotFolder {
 public:
  using Emit = std::function<void(const sec_K&)>;

  SlotFolder(const std::vector<std::pair<sec_time, sec_time>>& slots, Emit emit)
      : slots_(slots), emit_(std::move(emit)) {}

  // Folds in the next tick in time order; false when it lies before the first
  // slot or past the last, and so is left out.
  bool Add(const tick_K& tick);
  // Emits the bar of the last slot that holds ticks.
  void Finish();

 private:
  void Flush();

  const std::vector<std::pair<sec_time, sec_time>>& slots_;
  Emit emit_;
  std::vector<tick_K> group_;
  size_t slot_ = 0;
};

}  // namespace kutil

#endif  // KUTIL_TOOL_SLOT_FOLD_H
