// The one core of each merge kind, shared by the value and the shared forms.
// A core runs a plan (merge_rules.h) on a working list: PlainList for value
// records (and for the lock-free shared TA merge), LockedList for shared
// records, UnlockedList for the shared windowed merge, which assembles its
// window without a lock. Each core sizes its list exactly when it fills it with the stored
// series, so the result is allocated once, every stored element is copied
// into it once, and it is moved out rather than copied.
#ifndef VOKUTIL_SRC_MERGE_MERGE_CORE_H
#define VOKUTIL_SRC_MERGE_MERGE_CORE_H

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "merge/locked_vector.h"
#include "merge/merge_rules.h"

namespace KUtil::detail {

// A plain vector of elements: records held by value, or shared pointers.
// It starts as a copy of `source` (a vector or a span of one) with room for
// `capacity` elements.
template <typename Element>
class PlainList {
 public:
  template <typename Range>
  PlainList(const Range& source, std::size_t capacity) {
    items_.reserve(capacity);
    items_.insert(items_.end(), source.begin(), source.end());
  }
  void Append(const std::vector<Element>& more) {
    items_.insert(items_.end(), more.begin(), more.end());
  }
  // Adds a copy of a record (value lists only).
  void Add(Element record) { items_.push_back(std::move(record)); }
  // Changes the record at `index` in place (value lists only).
  template <typename Modifier>
  void Change(std::size_t index, Modifier&& modify) { modify(items_[index]); }
  std::vector<Element> Take() { return std::move(items_); }

 private:
  std::vector<Element> items_;
};

// Shared records behind a LockedVector; a change writes a new record.
template <typename T>
class LockedList {
 public:
  using Element = std::shared_ptr<const T>;
  LockedList(const std::vector<Element>& source, std::size_t capacity) : list_(source, capacity) {}
  void Append(const std::vector<Element>& more) { list_.Append(more); }
  // Adds a new shared record holding a copy of `record`.
  void Add(T record) { list_.PushBack(std::make_shared<const T>(std::move(record))); }
  // Replaces the record at `index` by a changed copy of it.
  void Change(std::size_t index, const std::function<void(T&)>& modify) {
    list_.Update(index, modify);
  }
  std::vector<Element> Take() { return list_.TakeElements(); }

 private:
  LockedVector<T> list_;
};

// Shared records in a plain vector; like LockedList, a change writes a new
// record and the stored ones are never touched.
template <typename T>
class UnlockedList : public PlainList<std::shared_ptr<const T>> {
  using Base = PlainList<std::shared_ptr<const T>>;

 public:
  using Base::Base;
  void Add(T record) { Base::Add(std::make_shared<const T>(std::move(record))); }
  template <typename Modifier>
  void Change(std::size_t index, Modifier&& modify) {
    Base::Change(index, [&modify](std::shared_ptr<const T>& element) {
      T record = *element;
      modify(record);
      element = std::make_shared<const T>(std::move(record));
    });
  }
};

// Runs a dated merge planned by PlanPeriodMerge on `stored`, a whole series
// or a window of one. `newRecords` holds what kTakeNew takes; the first of
// them is the one folded or appended. `fold` changes the last stored record.
template <typename List, typename Stored, typename Record, typename Fold,
          typename Element = std::remove_cv_t<typename Stored::value_type>>
std::pair<std::vector<Element>, std::size_t> RunPeriodMerge(PeriodStep step, FrequencyType freq,
                                                            const Stored& stored,
                                                            const Record* newRecords,
                                                            std::size_t newCount, Fold&& fold) {
  const std::size_t n = stored.size();
  const std::size_t length = PeriodMergeLength(step, n, newCount);
  if (step == PeriodStep::kTakeNew) {
    List list(std::vector<Element>{}, length);
    for (std::size_t i = 0; i < newCount; ++i) list.Add(newRecords[i]);
    return {list.Take(), 0};
  }
  List list(stored, length);
  if (step == PeriodStep::kFold) list.Change(n - 1, fold);
  if (step == PeriodStep::kAppend) list.Add(ToPeriodBar(freq, *newRecords));
  return {list.Take(), PeriodMergeFirstChanged(step, n)};
}

// The day-bar merge of one new bar, or of nothing when `next` is null.
template <typename List, typename Element>
std::pair<std::vector<Element>, std::size_t> MergeDayBar(FrequencyType freq,
                                                         const std::vector<Element>& stored,
                                                         std::uint32_t dbDate,
                                                         const day_K* next,
                                                         std::uint32_t rtkDate) {
  const PeriodStep step = PlanPeriodMerge(freq, stored, dbDate, next, rtkDate);
  return RunPeriodMerge<List>(step, freq, stored, next, next != nullptr ? 1 : 0,
                              [next](day_K& last) { FoldDayBar(last, *next); });
}

// The intraday merge: stored, new records, or both, never read.
template <typename List, typename Element>
std::pair<std::vector<Element>, std::size_t> MergeSeries(const std::vector<Element>& stored,
                                                         std::uint32_t dbDate,
                                                         const std::vector<Element>& newBars,
                                                         std::uint32_t rtkDate) {
  const std::size_t n = stored.size();
  const std::size_t m = newBars.size();
  const SeriesStep step = PlanSeriesMerge(n, m, dbDate, rtkDate);
  const std::size_t length = SeriesMergeLength(step, n, m);
  if (step == SeriesStep::kTakeNew) return {List(newBars, length).Take(), 0};
  List list(stored, length);
  if (step == SeriesStep::kConcat) list.Append(newBars);
  return {list.Take(), n};
}

// Length of MergeSeries' result, without building it.
template <typename Element>
std::size_t MergeSeriesLength(const std::vector<Element>& stored, std::uint32_t dbDate,
                              const std::vector<Element>& newBars, std::uint32_t rtkDate) {
  const SeriesStep step = PlanSeriesMerge(stored.size(), newBars.size(), dbDate, rtkDate);
  return SeriesMergeLength(step, stored.size(), newBars.size());
}

}  // namespace KUtil::detail

#endif  // VOKUTIL_SRC_MERGE_MERGE_CORE_H
