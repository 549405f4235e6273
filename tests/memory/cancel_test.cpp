// SPDX-License-Identifier: Apache-2.0
// A thread cancelled while the family reports an error keeps no lock and
// leaves no chain half-entered: the line is a write, a cancellation point,
// and a deferred cancel that is already pending acts at the first one the
// thread reaches. Each scenario runs in a child process with a deadline,
// so that a lock left behind shows as a hung child rather than a hung
// suite; after the cancel the child makes the calls that would hang on
// such a lock: the owner's next calls, an attachment and a fork.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "mvsupport.h"
#include "support.h"

namespace {

constexpr unsigned CHILD_DEADLINE_SECONDS = 20;

enum Step {
    STEP_OK = 0,
    STEP_NOT_CANCELLED = 10,
    STEP_OWNER_CALL = 11,
    STEP_ATTACH = 12,
    STEP_FORK = 13,
    STEP_SETUP = 14,
};

void* sharedHandle = nullptr;
void* olderBlock = nullptr;
rlimit savedLimit{};

// Every line is written at once, so that each report reaches its write.
void unbufferedOutput() { setvbuf(stdout, nullptr, _IONBF, 0); }

// The cancel is pending before the call: it acts at the first
// cancellation point, the report's write unless that is held off.
void* cancelledInFreeReport(void*) {
    kesMemSet(sharedHandle);
    pthread_cancel(pthread_self());
    intptr_t result = kesFree(olderBlock);  // not the newest: -1208, reported
    pthread_testcancel();
    return reinterpret_cast<void*>(result);
}

void* cancelledInGrowthReport(void*) {
    kesMemSet(sharedHandle);
    getrlimit(RLIMIT_AS, &savedLimit);
    rlimit tight = savedLimit;
    // Room for the unwinder the cancel loads, far less than a new block.
    tight.rlim_cur = static_cast<rlim_t>(addressSpaceInUse() + (48u << 20));
    setrlimit(RLIMIT_AS, &tight);
    pthread_cancel(pthread_self());
    void* grown = kesMalloc(KES_MAX_ALLOC);  // a new block is needed and fails: -1203, reported
    pthread_testcancel();
    return grown;
}

void* ownerCancelledInFreeReport(void*) {
    sharedHandle = kesMemInit(nullptr, KES_MODE_ARENA);
    void* older = kesMalloc(64);
    kesMalloc(64);
    pthread_cancel(pthread_self());
    intptr_t result = kesFree(older);  // unlocked: the owner alone works in its context
    pthread_testcancel();
    return reinterpret_cast<void*>(result);
}

// A forked child can use the family at once.
int forkAndUse() {
    pid_t pid = fork();
    if (pid == 0) {
        bool ok = kesMemInit(nullptr, KES_MODE_ARENA) != nullptr;
        void* p = kesMalloc(16);
        ok = ok && p != nullptr && kesFree(p) == 0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return STEP_FORK;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? STEP_OK : STEP_FORK;
}

int joinCancelled(void* (*body)(void*)) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, body, nullptr) != 0) return STEP_SETUP;
    void* result = nullptr;
    pthread_join(thread, &result);
    return result == PTHREAD_CANCELED ? STEP_OK : STEP_NOT_CANCELLED;
}

// The owner holds two blocks' worth of order to break, an attached thread
// is cancelled in the report, and the owner goes on.
int attachedThreadScenario(void* (*body)(void*)) {
    sharedHandle = kesMemInit(nullptr, KES_MODE_ARENA);
    olderBlock = kesMalloc(64);
    void* newer = kesMalloc(64);
    if (sharedHandle == nullptr || newer == nullptr) return STEP_SETUP;
    getrlimit(RLIMIT_AS, &savedLimit);
    int step = joinCancelled(body);
    setrlimit(RLIMIT_AS, &savedLimit);
    if (step != STEP_OK) return step;
    if (kesFree(newer) != 0 || kesFree(olderBlock) != 0) return STEP_OWNER_CALL;
    void* again = kesMalloc(64);
    if (again == nullptr || kesFree(again) != 0) return STEP_OWNER_CALL;
    return forkAndUse();
}

int freeReportScenario() { return attachedThreadScenario(cancelledInFreeReport); }

[[maybe_unused]] int growthReportScenario() { return attachedThreadScenario(cancelledInGrowthReport); }

// The owner is cancelled inside its unlocked call; another thread can then
// attach to its context (which waits for the owner to have left) and fork.
int ownerScenario() {
    int step = joinCancelled(ownerCancelledInFreeReport);
    if (step != STEP_OK) return step;
    if (kesMemSet(sharedHandle) != 0 || kesMemUnset(sharedHandle) != 0) return STEP_ATTACH;
    return forkAndUse();
}

// The child's exit status: its scenario's step, or the signal that ended it.
void expectChildCompletes(int (*scenario)()) {
    fflush(stdout);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(CHILD_DEADLINE_SECONDS);
        unbufferedOutput();
        _exit(scenario());
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_FALSE(WIFSIGNALED(status)) << "the child hung or died: signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), STEP_OK);
}

}  // namespace

TEST(CancelInReport, AttachedThreadCancelledInTheOrderReportKeepsNoLock) {
    expectChildCompletes(freeReportScenario);
}

TEST(CancelInReport, OwnerCancelledInTheOrderReportLeavesItsContextReachable) {
    expectChildCompletes(ownerScenario);
}

// An address-space limit makes a new block fail; sanitizers reserve far
// more address space than that.
TEST(CancelInReport, AttachedThreadCancelledInTheGrowthReportKeepsNoLock) {
#if defined(MEMORY_TEST_NO_ADDRESS_LIMIT)
    GTEST_SKIP() << "no address-space limit under sanitizers";
#else
    expectChildCompletes(growthReportScenario);
#endif
}
