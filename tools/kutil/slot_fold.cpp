/*
 * Folds time-ordered ticks into bars; slot_ only moves forward, so a finished slot is never
 * reopened.
 */
#include "slot_fold.h"

namespace kutil {

void SlotFolder::Flush() {
  if (group_.empty()) return;
  sec_K bar = KUtil::MergeSecK(group_);
  bar.time = slots_[slot_].first;
  bar.flags |= KUtil::RealBarFlag;  // made from trades, so a bar of its own
  emit_(bar);
  group_.clear();
}

bool SlotFolder::Add(const tick_K& tick) {
  // A slot's end is exclusive: a tick stamped exactly there closes it and moves on.
  while (slot_ < slots_.size() && !(tick.time < slots_[slot_].second)) {
    Flush();
    ++slot_;
  }
  if (slot_ == slots_.size() || (slot_ == 0 && tick.time < slots_[0].first)) return false;
  group_.push_back(tick);
  return true;
}

void SlotFolder::Finish() {
  if (slot_ < slots_.size()) Flush();
}

}  // namespace kutil
