// The working list of the shared-pointer merges: a vector of shared records
// behind one mutex. The records are the caller's and are never changed in
// place; Update replaces a slot's pointer by a pointer to a new record (copy
// on write), so the source vectors and earlier snapshots keep the old record.
#ifndef VOKUTIL_SRC_MERGE_LOCKED_VECTOR_H
#define VOKUTIL_SRC_MERGE_LOCKED_VECTOR_H

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace KUtil::detail {

// Each operation holds the lock only while it reads or changes the element
// vector; modifiers, record allocation and record release run unlocked. The
// lock is not recursive: a modifier must not call back into its own list.
template <typename T>
class LockedVector {
 public:
  using Element = std::shared_ptr<const T>;

  LockedVector() = default;

  // Shares every record of `source`, with room for as many again.
  explicit LockedVector(const std::vector<Element>& source)
      : LockedVector(source, 2 * source.size()) {}

  // Shares every record of `source`, with room for `capacity` elements in
  // all, so that a merge that knows its result length allocates it once. No
  // other thread can see a list under construction, so no lock is taken.
  LockedVector(const std::vector<Element>& source, std::size_t capacity) {
    elements_.reserve(capacity > source.size() ? capacity : source.size());
    elements_.insert(elements_.end(), source.begin(), source.end());
  }

  LockedVector(const LockedVector&) = delete;
  LockedVector& operator=(const LockedVector&) = delete;

  // Exchanges the element vectors; `other` is left with this list's former
  // elements. Only this list's lock is taken, so `other` must not be in use.
  LockedVector& operator=(LockedVector&& other) {
    const std::lock_guard<std::mutex> guard(lock_);
    if (&other != this) elements_.swap(other.elements_);
    return *this;
  }

  ~LockedVector() = default;

  void Append(const std::vector<Element>& more) {
    const std::lock_guard<std::mutex> guard(lock_);
    elements_.insert(elements_.end(), more.begin(), more.end());
  }

  void PushBack(Element&& element) {
    const std::lock_guard<std::mutex> guard(lock_);
    elements_.push_back(std::move(element));
  }

  std::size_t Size() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return elements_.size();
  }

  // Replaces the record at `index` by a new one: a copy of it changed by
  // `modifier`. Other slots keep their pointers. Not atomic as a whole: a
  // change made to the slot by another thread meanwhile is overwritten.
  // Throws std::out_of_range for an index beyond the list and
  // std::invalid_argument for an empty slot, std::bad_function_call for an
  // empty modifier; the list is then unchanged.
  void Update(std::size_t index, const std::function<void(T&)>& modifier) {
    Element current;
    {
      const std::lock_guard<std::mutex> guard(lock_);
      current = elements_.at(index);
    }
    if (current == nullptr) throw std::invalid_argument("LockedVector::Update: empty slot");
    T record = *current;
    current.reset();
    if (!modifier) throw std::bad_function_call();
    modifier(record);
    Element changed = std::make_shared<const T>(std::move(record));
    {
      const std::lock_guard<std::mutex> guard(lock_);
      elements_.at(index).swap(changed);
    }
    // `changed` now holds the old record, released here without the lock.
  }

  // A copy of the element vector, with capacity for exactly its elements.
  std::vector<Element> Snapshot() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return std::vector<Element>(elements_.begin(), elements_.end());
  }

  // Moves the element vector out, leaving the list empty: how a merge hands
  // over its result without a second copy of the series.
  std::vector<Element> TakeElements() {
    std::vector<Element> taken;
    const std::lock_guard<std::mutex> guard(lock_);
    taken.swap(elements_);
    return taken;
  }

 private:
  std::vector<Element> elements_;
  mutable std::mutex lock_;
};

}  // namespace KUtil::detail

#endif  // VOKUTIL_SRC_MERGE_LOCKED_VECTOR_H
