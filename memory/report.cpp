// SPDX-License-Identifier: Apache-2.0
// Delivery of the memory family's error line on standard output.
#include "memory/report.h"

#include <stdio.h>

#include "platform/platform.h"

// Writing the line is a cancellation point: held off, a cancel acts only
// once the report is over.
void memoryReport(int32_t code) {
    int cancelState = platformCancelHold();
    printf("KesMemory Error: %d\n", static_cast<int>(code));
    platformCancelRestore(cancelState);
}
