// SPDX-License-Identifier: Apache-2.0
// Thread identity, the per-thread cache and the lock in a WebAssembly page:
// the module is built without threads, so the page's one thread is the only
// caller and the lock never meets another holder.
#include "platform.h"

#include <sched.h>

namespace {
// 0 is never a valid thread id.
constexpr uint32_t PAGE_THREAD_ID = 1;
PlatformThreadCache threadCache = {0, nullptr, {nullptr}};
}  // namespace

uint32_t platformThreadId() { return PAGE_THREAD_ID; }

PlatformThreadCache* platformThreadCache() { return &threadCache; }

// The page's thread ends only with the page.
bool platformWatchThreadEnd(void (*)(PlatformThreadCache*)) { return false; }

// With one thread every store is already seen; saying no keeps the memory
// family on its plain locked path, which costs nothing uncontended.
bool platformProcessBarrierAvailable() { return false; }
void platformProcessBarrier() {}

// The page's thread is never cancelled.
int platformCancelHold() { return 0; }
void platformCancelRestore(int) {}

void platformYield() { sched_yield(); }

void platformLockAcquire(PlatformLock* lock) { lock->word = 1; }

void platformLockRelease(PlatformLock* lock) { lock->word = 0; }

void platformLockReset(PlatformLock* lock) { lock->word = 0; }

// No fork in a page.
void platformAtFork(void (*)(), void (*)(), void (*)()) {}
