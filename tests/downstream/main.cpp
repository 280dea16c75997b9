// Links the installed library and calls across it, as an engine would.
#include <cstdio>

#include "voKUtil/KUtil.h"

int main() {
  const bool sameWeek = KUtil::IsSameWMQHY(FreqWeek, 20231231, 20240106);
  const bool periodic = Freq::IsMonth(FreqMonth);
  const day_K day = KUtil::TickK2DayK(tick_K{sec_time{20240315, 20240315, 93000}, 0, 0, 3.0, 10.5});
  if (!sameWeek || !periodic || day.date != 20240315 || day.high != 10.5) {
    std::puts("downstream: unexpected result");
    return 1;
  }
  std::puts("downstream: ok");
  return 0;
}
