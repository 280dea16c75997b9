// Trading sessions and the bar slots of a frequency over them.
#ifndef VOKUTIL_SESSIONS_H
#define VOKUTIL_SESSIONS_H

#include "voKUtil/Export.h"
#include "voKUtil/Records.h"

#endif  // VOKUTIL_SESSIONS_H
