// Historical blocks: packed day and second records into shared bars.
#ifndef VOKUTIL_HIST_H
#define VOKUTIL_HIST_H

#include "voKUtil/Export.h"
#include "voKUtil/Records.h"

#endif  // VOKUTIL_HIST_H
