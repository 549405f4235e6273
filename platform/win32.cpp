// SPDX-License-Identifier: Apache-2.0
// Thread identity and the process-wide lock on Windows.
#include "platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {
SRWLOCK processLock = SRWLOCK_INIT;
}

uint32_t platformThreadId() { return static_cast<uint32_t>(GetCurrentThreadId()); }

void platformLock() { AcquireSRWLockExclusive(&processLock); }

void platformUnlock() { ReleaseSRWLockExclusive(&processLock); }
