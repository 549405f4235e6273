// SPDX-License-Identifier: Apache-2.0
// Stable sort of up to IROI_INDEX_SORT_MAX indices by unsigned keys, in
// time linear in the count (a counting pass per 8 bits the keys use), on the
// stack: the library's archive must link without the C++ runtime, so no
// allocation and no standard algorithm that may allocate.
//
// On return order[0..count-1] holds 0..count-1 once each, keys[order[k]]
// never decreasing in k, equal keys in ascending index order.
#pragma once

#include <stdint.h>

constexpr int32_t IROI_INDEX_SORT_MAX = 256;

void iroiSortIndices(const uint32_t* keys, int32_t count, uint8_t* order);
