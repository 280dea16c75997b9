// Series merging: the Merge family over value and shared records.
#ifndef VOKUTIL_MERGE_H
#define VOKUTIL_MERGE_H

#include "voKUtil/Export.h"
#include "voKUtil/Records.h"

#endif  // VOKUTIL_MERGE_H
