// SPDX-License-Identifier: Apache-2.0
// The one line the memory family reports, for a few of its result codes:
// "KesMemory Error: <code>" on standard output, or handed to the sink a
// caller installed with kesSetErrorSink.
// Invariants: a report is made only when the reporting thread holds no
// library lock and works on no chain unlocked, since writing a line is a
// cancellation point and a sink is the caller's code, which may call the
// family again; the operations below the exports therefore return the code
// and leave the report to the export, once it has let go.
#pragma once

#include <stdint.h>

// Reports `code`, with the thread's cancellation held off until the line
// has been delivered.
void memoryReport(int32_t code);
