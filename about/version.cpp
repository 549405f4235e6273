// SPDX-License-Identifier: Apache-2.0
// The release a program actually runs against, which may differ from the
// header it was compiled with when another copy of the library is found at
// run time.
#include "mvsupport.h"

extern "C" MVSUPPORT_API int32_t mvsupportVersion(void) { return MVSUPPORT_VERSION; }
