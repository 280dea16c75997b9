// Intraday merges: second bars, ticks and TA records, shared or by value, are
// concatenated without reading a record; and the plain join of two tick lists.
#include "voKUtil/Merge.h"

#include "merge/merge_core.h"

namespace KUtil {

namespace {

// The alias is transparent to deduction, so a call with a vector of std::shared_ptr<const sec_K>
// gives T = sec_K. The records are const: lists that share one can't change it through these
// pointers.
template <typename T>
using Shared = std::vector<std::shared_ptr<const T>>;

// Shared second bars and ticks go through the locked list.
template <typename T>
std::pair<Shared<T>, std::size_t> MergeLocked(const Shared<T>& stored, std::uint32_t dbDate,
                                              const Shared<T>& newBars, std::uint32_t rtkDate) {
  // LockedList is given the record type T, whereas PlainList below is given the whole element
  // type, pointer included.
  return detail::MergeSeries<detail::LockedList<T>>(stored, dbDate, newBars, rtkDate);
}

// Value records, and the shared TA records, go through a plain vector.
template <typename Element>
std::pair<std::vector<Element>, std::size_t> MergePlain(const std::vector<Element>& stored,
                                                        std::uint32_t dbDate,
                                                        const std::vector<Element>& newBars,
                                                        std::uint32_t rtkDate) {
  // Element is deduced as it stands in the vector: sec_K for a list of values,
  // std::shared_ptr<const sec_TA> for the shared TA list. One body therefore serves both forms.
  return detail::MergeSeries<detail::PlainList<Element>>(stored, dbDate, newBars, rtkDate);
}

// Computes the length from the same four arguments as the merge, without building the merged list.
// The result is narrowed to 32 bits, so a length of 4294967297 would come back as 1.
template <typename Element>
std::uint32_t Length32(const std::vector<Element>& stored, std::uint32_t dbDate,
                       const std::vector<Element>& newBars, std::uint32_t rtkDate) {
  return static_cast<std::uint32_t>(detail::MergeSeriesLength(stored, dbDate, newBars, rtkDate));
}

}  // namespace

// The frequency is unnamed because it has no influence here; the record type alone selects the
// overload. For these lists MergeSize2 forecasts the pair: 3 stored and 2 new bars give {5, 3}, or
// {3, 3} when IsDBIncludeRTK holds for the two dates.
std::pair<Shared<sec_K>, std::size_t> Merge(FrequencyType, const Shared<sec_K>& stored,
                                            std::uint32_t dbDate, const Shared<sec_K>& newBars,
                                            std::uint32_t rtkDate) {
  return MergeLocked(stored, dbDate, newBars, rtkDate);
}

std::pair<Shared<tick_K>, std::size_t> Merge(FrequencyType, const Shared<tick_K>& stored,
                                             std::uint32_t dbDate, const Shared<tick_K>& newBars,
                                             std::uint32_t rtkDate) {
  return MergeLocked(stored, dbDate, newBars, rtkDate);
}

// Unlike the shared second bars and ticks above, this overload passes the pointers themselves as
// plain elements.
std::pair<Shared<sec_TA>, std::size_t> Merge(FrequencyType, const Shared<sec_TA>& stored,
                                             std::uint32_t dbDate, const Shared<sec_TA>& newBars,
                                             std::uint32_t rtkDate) {
  return MergePlain(stored, dbDate, newBars, rtkDate);
}

// Pass the same lists and dates as to Merge, since the forecast depends on all four.
std::uint32_t MergeSize(FrequencyType, const Shared<sec_K>& stored, std::uint32_t dbDate,
                        const Shared<sec_K>& newBars, std::uint32_t rtkDate) {
  return Length32(stored, dbDate, newBars, rtkDate);
}

std::uint32_t MergeSize(FrequencyType, const Shared<tick_K>& stored, std::uint32_t dbDate,
                        const Shared<tick_K>& newBars, std::uint32_t rtkDate) {
  return Length32(stored, dbDate, newBars, rtkDate);
}

std::uint32_t MergeSize(FrequencyType, const Shared<sec_TA>& stored, std::uint32_t dbDate,
                        const Shared<sec_TA>& newBars, std::uint32_t rtkDate) {
  return Length32(stored, dbDate, newBars, rtkDate);
}

// The result holds its own copies of the records, so later changes to either input don't reach it.
std::pair<std::vector<sec_K>, std::size_t> Merge(FrequencyType, const std::vector<sec_K>& stored,
                                                 std::uint32_t dbDate,
                                                 const std::vector<sec_K>& newBars,
                                                 std::uint32_t rtkDate) {
  return MergePlain(stored, dbDate, newBars, rtkDate);
}

std::pair<std::vector<tick_K>, std::size_t> Merge(FrequencyType,
                                                  const std::vector<tick_K>& stored,
                                                  std::uint32_t dbDate,
                                                  const std::vector<tick_K>& newBars,
                                                  std::uint32_t rtkDate) {
  return MergePlain(stored, dbDate, newBars, rtkDate);
}

std::pair<std::vector<sec_TA>, std::size_t> Merge(FrequencyType,
                                                  const std::vector<sec_TA>& stored,
                                                  std::uint32_t dbDate,
                                                  const std::vector<sec_TA>& newBars,
                                                  std::uint32_t rtkDate) {
  return MergePlain(stored, dbDate, newBars, rtkDate);
}

std::uint32_t MergeSize(FrequencyType, const std::vector<sec_K>& stored, std::uint32_t dbDate,
                        const std::vector<sec_K>& newBars, std::uint32_t rtkDate) {
  return Length32(stored, dbDate, newBars, rtkDate);
}

std::uint32_t MergeSize(FrequencyType, const std::vector<tick_K>& stored, std::uint32_t dbDate,
                        const std::vector<tick_K>& newBars, std::uint32_t rtkDate) {
  return Length32(stored, dbDate, newBars, rtkDate);
}

// This overload returns the full std::size_t and so bypasses Length32; the shared sec_TA form
// narrows to 32 bits.
std::size_t MergeSize(FrequencyType, const std::vector<sec_TA>& stored, std::uint32_t dbDate,
                      const std::vector<sec_TA>& newBars, std::uint32_t rtkDate) {
  return detail::MergeSeriesLength(stored, dbDate, newBars, rtkDate);
}

// Told apart from the dated tick merge by its four parameters, and returns the list alone, without
// an index. Nothing is sorted, compared or dropped: duplicates and null pointers pass through.
// With 3 stored and 2 new ticks the result has 5 elements, or 3 when appendNew is false.
std::vector<std::shared_ptr<const tick_K>> Merge(FrequencyType freq, const Shared<tick_K>& stored,
                                                 const Shared<tick_K>& newBars, bool appendNew) {
  // Tested before appendNew, so a frequency that isn't tick gives an empty list even when stored
  // has elements.
  if (!Freq::IsTick(freq)) return {};
  // Copies the pointers only; the returned list shares its records with stored.
  if (!appendNew) return stored;
  Shared<tick_K> joined;
  // Room for both lists is taken at once, so neither insert has to reallocate.
  joined.reserve(stored.size() + newBars.size());
  joined.insert(joined.end(), stored.begin(), stored.end());
  joined.insert(joined.end(), newBars.begin(), newBars.end());
  return joined;
}

}  // namespace KUtil
