// Records of one trading day placed on the day's bar slots in one pass, and
// the bar of each slot made from them. kutil itself no longer uses these: its
// one-day bars come from KUtil::BuildDayBars and KUtil::CoarsenSlotBars. The
// Python extension still builds on them until it moves to the library.
//
// A record belongs to the slot that holds it; one between two sessions (a
// pre-open auction, a tick stamped at a session's end) to the next slot, as
// MergeHighFreqSecK places bars. A record before the first slot or from the
// end of the last slot on is left out.
#ifndef KUTIL_TOOL_SLOT_BARS_H
#define KUTIL_TOOL_SLOT_BARS_H

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "options.h"
#include "voKUtil/KUtil.h"

namespace kutil {

// Groups records that come in time order by their slot. A slot's group is
// complete, and handed to `close`, when the first record past the slot's end
// arrives (or at Finish), so only one slot's records are held at a time.
template <class Record>
class SlotGroups {
 public:
  using Close = std::function<void(size_t slot, std::vector<Record>& group)>;
  SlotGroups(const SlotList& slots, Close close) : slots_(slots), close_(std::move(close)) {}

  // Places a record stamped `time`; false when it is left out.
  bool Add(const sec_time& time, Record record) {
    while (slot_ < slots_.size() && !(time < slots_[slot_].second)) {
      CloseSlot();
      ++slot_;
    }
    if (slot_ == slots_.size() || (slot_ == 0 && time < slots_[0].first)) return false;
    group_.push_back(std::move(record));
    ++placed_;
    return true;
  }
  // Closes the slot still open.
  void Finish() {
    if (slot_ < slots_.size()) CloseSlot();
  }
  size_t Placed() const { return placed_; }

 private:
  void CloseSlot() {
    if (group_.empty()) return;
    close_(slot_, group_);
    group_.clear();
  }

  const SlotList& slots_;
  Close close_;
  std::vector<Record> group_;
  size_t slot_ = 0;
  size_t placed_ = 0;
};

// The bar of one slot's ticks (MergeSecK), stamped with the slot's start and
// flagged real: it was made from trades.
sec_K TickSlotBar(const std::vector<tick_K>& ticks, const SlotList& slots, size_t slot);
// The bar of one slot's finer bars (MergeHighFreqSecK), or null.
std::shared_ptr<const sec_K> CoarseSlotBar(const std::vector<std::shared_ptr<const sec_K>>& bars,
                                           const SlotList& slots, size_t slot);

}  // namespace kutil

#endif  // KUTIL_TOOL_SLOT_BARS_H
