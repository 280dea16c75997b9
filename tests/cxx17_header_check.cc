// Compiled as C++17 with warnings as errors: the public headers must serve
// engines that are not on C++20 yet.
#include "voKUtil/KUtil.h"

static_assert(__cplusplus == 201703L, "this check must be compiled as C++17");

int vokutil_cxx17_header_check() {
  const sec_time a{20240315, 20240315, 93000};
  const sec_K bar{};
  return (a != a) + (bar != bar);
}
