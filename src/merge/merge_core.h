// The one core of each merge kind, shared by the value and the shared forms.
// A core runs a plan (merge_rules.h) on a working list: PlainList for value
// records (and for the lock-free shared TA merge), LockedList for shared
// records. Each core sizes its list exactly before filling it, so the result
// is allocated once and every stored element is copied into it once.
#ifndef VOKUTIL_SRC_MERGE_MERGE_CORE_H
#define VOKUTIL_SRC_MERGE_MERGE_CORE_H

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "merge/locked_vector.h"
#include "merge/merge_rules.h"

namespace KUtil::detail {

// A plain vector of elements: records held by value, or shared pointers.
template <typename Element>
class PlainList {
 public:
  explicit PlainList(std::size_t capacity) { items_.reserve(capacity); }
  void Append(const std::vector<Element>& more) {
    items_.insert(items_.end(), more.begin(), more.end());
  }
  // Adds a copy of a record (value lists only).
  void Add(Element record) { items_.push_back(std::move(record)); }
  // Changes the last record in place (value lists only).
  template <typename Modifier>
  void ChangeLast(Modifier&& modify) { modify(items_.back()); }
  std::vector<Element> Take() { return std::move(items_); }

 private:
  std::vector<Element> items_;
};

// Shared records behind a LockedVector; a change writes a new record.
template <typename T>
class LockedList {
 public:
  using Element = std::shared_ptr<const T>;
  explicit LockedList(std::size_t capacity) { list_.Reserve(capacity); }
  void Append(const std::vector<Element>& more) { list_.Append(more); }
  // Adds a new shared record holding a copy of `record`.
  void Add(const T& record) { list_.PushBack(std::make_shared<const T>(record)); }
  // Replaces the last record by a changed copy of it.
  void ChangeLast(const std::function<void(T&)>& modify) {
    list_.Update(list_.Size() - 1, modify);
  }
  std::vector<Element> Take() { return list_.TakeElements(); }

 private:
  LockedVector<T> list_;
};

// Runs a dated merge planned by PlanPeriodMerge. `newRecords` holds what
// kTakeNew takes; the first of them is the one folded or appended. `fold`
// changes the last stored record.
template <typename List, typename Element, typename Record, typename Fold>
std::pair<std::vector<Element>, std::size_t> RunPeriodMerge(PeriodStep step, FrequencyType freq,
                                                            const std::vector<Element>& stored,
                                                            const Record* newRecords,
                                                            std::size_t newCount, Fold&& fold) {
  const std::size_t n = stored.size();
  List list(PeriodMergeLength(step, n, newCount));
  if (step == PeriodStep::kTakeNew) {
    for (std::size_t i = 0; i < newCount; ++i) list.Add(newRecords[i]);
  } else {
    list.Append(stored);
    if (step == PeriodStep::kFold) list.ChangeLast(fold);
    if (step == PeriodStep::kAppend) list.Add(ToPeriodBar(freq, *newRecords));
  }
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
  List list(SeriesMergeLength(step, n, m));
  if (step != SeriesStep::kTakeNew) list.Append(stored);
  if (step != SeriesStep::kKeep) list.Append(newBars);
  return {list.Take(), step == SeriesStep::kTakeNew ? 0 : n};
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
