// SPDX-License-Identifier: Apache-2.0
// Delivery of the memory family's error line: standard output, or the
// caller's sink.
// Invariants:
// - The sink lock guards the installed sink and the list of deliveries in
//   progress; it is held only for a few loads and stores, never across a
//   delivery, and no other library lock is taken while it is held.
// - Every delivery in progress stands in the list from before it reads the
//   installed sink until its sink call has returned, tagged with the
//   switch count it read and with its thread. A switch raises the count
//   and then waits until no delivery of another thread that read an older
//   count is left: once kesSetErrorSink returns, the old sink is neither
//   running nor called again, except by the calling thread's own
//   deliveries when it switches from inside a sink. A switch made from
//   inside a sink does not wait at all, so that two sinks that switch at
//   the same time never wait for each other.
// - A delivery runs with cancellation held off, so it always leaves the
//   list, and a thread cancelled during a report keeps no lock.
#include <stdio.h>

#include "memory/report.h"
#include "mvsupport.h"
#include "platform/platform.h"

namespace {

struct Delivery {
    uint64_t switches;                   // the switch count it read
    const PlatformThreadCache* thread;   // its thread's cache: the same in a forked child
    Delivery* next;
};

PlatformLock sinkLock = {};
KesErrorSink installedSink = nullptr;
void* installedUser = nullptr;
uint64_t switchCount = 0;
Delivery* deliveries = nullptr;

PlatformOnce forkHooksOnce = {};

void unlink(Delivery* delivery) {
    Delivery** link = &deliveries;
    while (*link != delivery) link = &(*link)->next;
    *link = delivery->next;
}

void forkPrepare() { platformLockAcquire(&sinkLock); }

void forkParent() { platformLockRelease(&sinkLock); }

// Only the forking thread goes on in the child: the deliveries of the
// others never end there, and must not be waited for.
void forkChild() {
    const PlatformThreadCache* self = platformThreadCache();
    for (Delivery** link = &deliveries; *link != nullptr;) {
        if ((*link)->thread != self)
            *link = (*link)->next;
        else
            link = &(*link)->next;
    }
    platformLockReset(&sinkLock);
}

void installForkHooks() { platformAtFork(forkPrepare, forkParent, forkChild); }

bool insideDelivery(const PlatformThreadCache* self) {
    for (const Delivery* d = deliveries; d != nullptr; d = d->next)
        if (d->thread == self) return true;
    return false;
}

// Whether a delivery of another thread that read a count below `switches`
// is still in progress.
bool olderDeliveryRunning(uint64_t switches, const PlatformThreadCache* self) {
    for (const Delivery* d = deliveries; d != nullptr; d = d->next)
        if (d->switches < switches && d->thread != self) return true;
    return false;
}

void deliver(const char* line) {
    Delivery delivery = {0, platformThreadCache(), nullptr};
    platformLockAcquire(&sinkLock);
    KesErrorSink sink = installedSink;
    void* user = installedUser;
    delivery.switches = switchCount;
    delivery.next = deliveries;
    deliveries = &delivery;
    platformLockRelease(&sinkLock);

    if (sink != nullptr) {
        sink(line, user);
    } else {
        fputs(line, stdout);
    }

    platformLockAcquire(&sinkLock);
    unlink(&delivery);
    platformLockRelease(&sinkLock);
}

}  // namespace

void memoryReport(int32_t code) {
    platformOnce(&forkHooksOnce, installForkHooks);
    char line[32];
    snprintf(line, sizeof line, "KesMemory Error: %d\n", static_cast<int>(code));
    int cancelState = platformCancelHold();
    deliver(line);
    platformCancelRestore(cancelState);
}

void kesSetErrorSink(KesErrorSink sink, void* user) {
    platformOnce(&forkHooksOnce, installForkHooks);
    const PlatformThreadCache* self = platformThreadCache();
    platformLockAcquire(&sinkLock);
    installedSink = sink;
    installedUser = sink != nullptr ? user : nullptr;
    switchCount += 1;
    uint64_t switches = switchCount;
    bool wait = !insideDelivery(self);
    while (wait && olderDeliveryRunning(switches, self)) {
        platformLockRelease(&sinkLock);
        platformYield();
        platformLockAcquire(&sinkLock);
    }
    platformLockRelease(&sinkLock);
}
