// SPDX-License-Identifier: Apache-2.0
// The one line the memory family prints, for a few of its result codes.
#pragma once

#include <stdint.h>
#include <stdio.h>

inline void memoryReport(int32_t code) { printf("KesMemory Error: %d\n", static_cast<int>(code)); }
