// SPDX-License-Identifier: Apache-2.0
// Thread identity, the per-thread cache and the lock on Windows.
#include "platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {
thread_local PlatformThreadCache threadCache = {0, nullptr, {nullptr}};

// The lock's storage is exactly an SRWLOCK, all zero when unlocked
// (SRWLOCK_INIT); its exclusive mode spins briefly before it waits.
PSRWLOCK asSrw(PlatformLock* lock) { return reinterpret_cast<PSRWLOCK>(&lock->srw); }
}  // namespace

static_assert(sizeof(PlatformLock) == sizeof(SRWLOCK), "PlatformLock holds an SRWLOCK");

uint32_t platformThreadId() { return static_cast<uint32_t>(GetCurrentThreadId()); }

PlatformThreadCache* platformThreadCache() { return &threadCache; }

void platformLockAcquire(PlatformLock* lock) { AcquireSRWLockExclusive(asSrw(lock)); }

void platformLockRelease(PlatformLock* lock) { ReleaseSRWLockExclusive(asSrw(lock)); }

void platformLockReset(PlatformLock* lock) { lock->srw = nullptr; }

void platformAtFork(void (*)(), void (*)(), void (*)()) {}

int platformCancelHold() { return 0; }

void platformCancelRestore(int) {}

// Never needed: without a process barrier no thread asks.
bool platformWatchThreadEnd(void (*)(PlatformThreadCache*)) { return false; }

// FlushProcessWriteBuffers would be the call, but wine's does nothing: a
// store-buffering test through it still sees both threads miss each
// other's store. Until one can show it holds, the memory family keeps to
// its locked path here.
bool platformProcessBarrierAvailable() { return false; }

void platformProcessBarrier() {}

void platformYield() { SwitchToThread(); }
