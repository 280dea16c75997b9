// Benchmark columns on transparent huge pages, as numpy lays out its arrays.
#ifndef VOKUTIL_BENCH_HUGE_PAGES_H
#define VOKUTIL_BENCH_HUGE_PAGES_H

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

namespace bench {

// Columns on transparent huge pages, as numpy lays out arrays of 4 MB and
// more: what a caller from Python hands over, and 512 times fewer page faults
// when 2.4 GB of ticks are first written.
template <typename T>
struct HugePages {
  using value_type = T;
  static constexpr std::size_t kPage = std::size_t{2} << 20;
  HugePages() = default;
  template <typename U>
  HugePages(const HugePages<U>&) {}
  T* allocate(std::size_t n) {
    const std::size_t bytes = (n * sizeof(T) + kPage - 1) / kPage * kPage;
    void* p = std::aligned_alloc(kPage, bytes);
    if (p == nullptr) throw std::bad_alloc();
    madvise(p, bytes, MADV_HUGEPAGE);  // a hint: without it the pages are small
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) { std::free(p); }
  template <typename U>
  bool operator==(const HugePages<U>&) const {
    return true;
  }
};
template <typename T>
using Column = std::vector<T, HugePages<T>>;

}  // namespace bench

#endif  // VOKUTIL_BENCH_HUGE_PAGES_H
