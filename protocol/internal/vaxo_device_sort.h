// The two ways VaxoSortDeviceArray orders a device list; apart so tests can hold them against
// each other.
#pragma once

#include "protocol/vaxo_types.h"

// Orders the records by their keys in O(n log n): 0 done. When two records share a whole key
// or the records are not all of one kind, the order the selection procedure leaves can differ
// from any plain sort: -1, and the records are left as they were.
int VaxoSortDevicesByKey(tDeviceInfo* records, int count);

// The reference order: selection with swaps, O(n^2), exact whatever the keys.
void VaxoSortDevicesBySelection(tDeviceInfo* records, int count);
