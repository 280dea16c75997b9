// Property checks of the fuzz targets. A broken property prints what failed
// and aborts, so libFuzzer reports a crash and keeps the input that caused it.
#ifndef VOKUTIL_FUZZ_FUZZ_CHECK_H
#define VOKUTIL_FUZZ_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

namespace fuzzcheck {

[[noreturn]] inline void Fail(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "property failed: %s (%s:%d)\n", condition, file, line);
  std::abort();
}

}  // namespace fuzzcheck

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::fuzzcheck::Fail(#condition, __FILE__, __LINE__))

#endif  // VOKUTIL_FUZZ_FUZZ_CHECK_H
