// Price ladders: snapping and stepping integer prices on a spread table.
#ifndef VOKUTIL_LADDER_H
#define VOKUTIL_LADDER_H

#include "voKUtil/Export.h"
#include "voKUtil/Records.h"

#endif  // VOKUTIL_LADDER_H
