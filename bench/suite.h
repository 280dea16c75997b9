// Registration helpers shared by the case files. Every case is registered
// twice: `Name/...` runs the library, `Limit/Name/...` the least work any
// implementation must do for the same result, so bench/report.py can pair
// them by name and print the ratio.
#ifndef VOKUTIL_BENCH_SUITE_H
#define VOKUTIL_BENCH_SUITE_H

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <utility>

namespace bench {

// Registers a case of `items` items per call. `setup` runs before the timed
// loop (it builds or fetches the data and checks results) and returns the
// body that the loop calls.
template <typename Setup>
benchmark::internal::Benchmark* Case(const std::string& name, std::size_t items, Setup setup) {
  return benchmark::RegisterBenchmark(name.c_str(), [items, setup](benchmark::State& state) {
           auto body = setup();
           for (auto _ : state) body();
           state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                                   static_cast<std::int64_t>(items));
         })
      ->Unit(benchmark::kMicrosecond);
}

// The library case and its limit baseline, under paired names.
template <typename Lib, typename Limit>
void Pair(const std::string& name, std::size_t items, Lib lib, Limit limit) {
  Case(name, items, std::move(lib));
  Case("Limit/" + name, items, std::move(limit));
}

// The same pair on 1, 2, 4 and 8 threads, timed by the wall clock, so items
// per second add up over the threads.
template <typename Lib, typename Limit>
void ThreadedPair(const std::string& name, std::size_t items, Lib lib, Limit limit) {
  for (int threads : {1, 2, 4, 8}) {
    Case(name, items, lib)->Threads(threads)->UseRealTime();
    Case("Limit/" + name, items, limit)->Threads(threads)->UseRealTime();
  }
}

// Registers the cases of one file at load time: `static Registration r{f};`.
struct Registration {
  explicit Registration(void (*f)()) { f(); }
};

}  // namespace bench

#endif  // VOKUTIL_BENCH_SUITE_H
