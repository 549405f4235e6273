// SPDX-License-Identifier: Apache-2.0
/* The header's version macros against the project version CMake declares
 * (passed in as EXPECTED_*): one release number everywhere. */
#include "mvsupport.h"

#include <stdio.h>
#include <string.h>

int main(void) {
    const int composed = EXPECTED_MAJOR * 10000 + EXPECTED_MINOR * 100 + EXPECTED_PATCH;
    if (MVSUPPORT_VERSION_MAJOR != EXPECTED_MAJOR || MVSUPPORT_VERSION_MINOR != EXPECTED_MINOR ||
        MVSUPPORT_VERSION_PATCH != EXPECTED_PATCH || strcmp(MVSUPPORT_VERSION_STRING, EXPECTED_STRING) != 0 ||
        MVSUPPORT_VERSION != composed) {
        printf("header says %s (%d), the project is %s: change both together\n", MVSUPPORT_VERSION_STRING,
               MVSUPPORT_VERSION, EXPECTED_STRING);
        return 1;
    }
    printf("version %s: header and project agree\n", MVSUPPORT_VERSION_STRING);
    return 0;
}
