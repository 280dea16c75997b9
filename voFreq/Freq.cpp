/*
 * Classifies a frequency by equality with single enum values and converts fixed-length ones to
 * seconds.
 */
#include "voFreq/Freq.h"

namespace Freq {

bool IsWeek(FrequencyType freq) { return freq == FreqWeek; }
bool IsMonth(FrequencyType freq) { return freq == FreqMonth; }
bool IsQuarter(FrequencyType freq) { return freq == FreqQuarter; }
bool IsHalfYear(FrequencyType freq) { return freq == FreqHalfYear; }
bool IsYear(FrequencyType freq) { return freq == FreqYear; }
bool IsTick(FrequencyType freq) { return freq == FreqTick; }

// FreqDay counts a full calendar day of 86400 seconds, not the trading hours in it. A result of 0
// means there is no fixed length, so callers must test for it before dividing by the result.
std::uint32_t ConvertSec(FrequencyType freq) {
  switch (freq) {
    case FreqSec1: return 1;
    case FreqSec5: return 5;
    case FreqSec10: return 10;
    case FreqSec15: return 15;
    case FreqSec30: return 30;
    case FreqMin1: return 60;
    case FreqMin3: return 180;
    case FreqMin5: return 300;
    case FreqMin10: return 600;
    case FreqMin15: return 900;
    case FreqMin30: return 1800;
    case FreqMin60: return 3600;
    case FreqMin120: return 7200;
    case FreqMin240: return 14400;
    case FreqDay: return 86400;
    default: return 0;  // tick, week and longer: no fixed length in seconds
  }
}

}  // namespace Freq
