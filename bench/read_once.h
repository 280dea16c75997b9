// The read limit of a pass over ticks: each of the date, time, price and
// volume columns read once, 24 bytes a tick, summed so that nothing is
// skipped. The loop is marked a SIMD reduction (the files that use it are
// built with -fopenmp-simd), which lets the compiler keep several partial
// sums of the doubles in vector lanes, as it does for the integers by itself.
#ifndef VOKUTIL_BENCH_READ_ONCE_H
#define VOKUTIL_BENCH_READ_ONCE_H

#include <cstddef>
#include <cstdint>

namespace bench {

struct ColumnSums {
  std::uint64_t date = 0, time = 0;
  double price = 0, volume = 0;
};

// The sums of the ticks begin to end - 1.
inline ColumnSums ReadColumnsOnce(const std::uint32_t* dates, const std::uint32_t* times, const double* prices,
                                  const double* volumes, std::size_t begin, std::size_t end) {
  std::uint64_t date = 0, time = 0;
  double price = 0, volume = 0;
#pragma omp simd reduction(+ : date, time, price, volume)
  for (std::size_t i = begin; i < end; ++i) {
    date += dates[i];
    time += times[i];
    price += prices[i];
    volume += volumes[i];
  }
  return {date, time, price, volume};
}

}  // namespace bench

#endif  // VOKUTIL_BENCH_READ_ONCE_H
