// The benchmark runner. `--dump=NAME` prints the bars of one peer case as
// CSV instead of timing anything; otherwise the Google Benchmark flags apply.
// Exits with a failure when a limit baseline disagreed with the library.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "data.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--dump=", 7) == 0) {
      const bench::DumpFn dump = bench::FindDump(argv[i] + 7);
      if (dump == nullptr) {
        std::fprintf(stderr, "no dump named %s\n", argv[i] + 7);
        return 2;
      }
      dump();
      return bench::Disagreements() == 0 ? 0 : 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return bench::Disagreements() == 0 ? 0 : 1;
}
