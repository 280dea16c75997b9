// voKUtil: candlestick-bar utilities for a market-data engine.
//
// The one header a caller includes. Every operation is a stateless,
// re-entrant free function in namespace KUtil; the record types and
// FrequencyType live at global scope. Only standard exceptions leave the
// library (std::bad_alloc, std::length_error, std::system_error,
// std::bad_function_call), each where its function says.
#ifndef VOKUTIL_KUTIL_H
#define VOKUTIL_KUTIL_H

#include "voFreq/Freq.h"
#include "voKUtil/Records.h"
#include "voKUtil/Validity.h"
#include "voKUtil/Calendar.h"
#include "voKUtil/Aggregate.h"
#include "voKUtil/Merge.h"
#include "voKUtil/Sessions.h"
#include "voKUtil/TradingCalendar.h"
#include "voKUtil/BarStream.h"
#include "voKUtil/WideTicks.h"
#include "voKUtil/TickBuffer.h"
#include "voKUtil/Ladder.h"
#include "voKUtil/Hist.h"
#include "voKUtil/InfoBars.h"
#include "voKUtil/InfoBarStream.h"

#endif  // VOKUTIL_KUTIL_H
