// SPDX-License-Identifier: Apache-2.0
// A child forked while other threads are inside the memory family uses it
// at once: every library lock is held across fork, no thread works on a
// chain unlocked meanwhile, and the child's thread, which has a new id,
// keeps nothing its forking thread had cached.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "mvsupport.h"
#include "support.h"

#if defined(MVSUPPORT_VALGRIND)
#  include <valgrind/valgrind.h>
#endif

namespace {

// Under Valgrind every child's exit runs a leak check, which counts what
// the parent's other threads held as lost.
bool underValgrind() {
#if defined(MVSUPPORT_VALGRIND)
    return RUNNING_ON_VALGRIND != 0;
#else
    return false;
#endif
}
// Under ThreadSanitizer a fork copies a huge shadow mapping: fewer forks.
constexpr int FORKS = UNDER_TSAN ? 8 : 100;
constexpr int HAMMER_THREADS = 3;
constexpr int PAIR_THREADS = 2;
constexpr int IDLE_CONTEXTS = 64;  // long registry walks: the registry lock is held longer
constexpr auto CHILD_DEADLINE = std::chrono::seconds(UNDER_ASAN ? 5 : 20);
// AddressSanitizer's runtime can hang a forked child inside its own spin
// lock (about one child in a thousand, before any code of the library
// runs in it): under it, a child that hangs is forked once more, and only
// a second hang in a row fails.
constexpr int SANITIZER_RETRIES = UNDER_ASAN ? 1 : 0;

enum ChildVerdict {
    CHILD_OK = 0,
    CHILD_SAW_PARENT_CONTEXT = 1,
    CHILD_INIT_FAILED = 2,
    CHILD_ALLOC_FAILED = 3,
    CHILD_RELEASE_FAILED = 4,
    CHILD_SAW_TORN_CHAIN = 5,
};

// One thread's loop over the family: pairs in its own context, references
// taken and given back, attachment to a shared context and detachment
// (registry walks past many contexts), and a context destroyed and made
// again now and then.
void hammer(std::atomic<bool>& stop, void* shared) {
    for (unsigned round = 0; !stop.load(std::memory_order_relaxed); ++round) {
        if (kesMemInit(nullptr, KES_MODE_ARENA) == nullptr) return;
        for (int k = 0; k < 256; ++k) {
            kesFree(kesMalloc(64 + k));
            kesMemInit(nullptr, KES_MODE_ARENA);
            kesMemSet(shared);
            kesMemUnset(shared);
            kesMemRelease();
        }
        kesMemRelease();
    }
}

// Pairs in a context of its own and nothing else: unlocked work, as often
// as a fork can fall into it. The handle is published for the children.
void pairs(std::atomic<bool>& stop, std::atomic<void*>& handle) {
    handle = kesMemInit(nullptr, KES_MODE_ARENA);
    if (handle == nullptr) return;
    while (!stop.load(std::memory_order_relaxed))
        for (int k = 0; k < 64; ++k) kesFree(kesMalloc(64 + k));
    kesMemRelease();
}

// Threads that each keep a context until the test ends.
struct IdleContexts {
    std::atomic<bool> done{false};
    std::atomic<int> made{0};
    std::vector<std::thread> threads;
    IdleContexts() {
        for (int k = 0; k < IDLE_CONTEXTS; ++k)
            threads.emplace_back([this] {
                kesMemInit(nullptr, KES_MODE_ARENA);
                ++made;
                while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                kesMemRelease();
            });
        while (made < IDLE_CONTEXTS) std::this_thread::yield();
    }
    ~IdleContexts() {
        done = true;
        for (auto& t : threads) t.join();
    }
};

// A chain forked in the middle of a change would refuse the newest
// allocation back, or give out memory that is not at its top.
bool chainWhole(void* context) {
    if (kesMemSet(context) != 0) return false;
    char* p = static_cast<char*>(kesMalloc(16));
    char* q = static_cast<char*>(kesMalloc(16));
    bool whole = p != nullptr && q == p + 16 && kesFree(q) == 0 && kesFree(p) == 0;
    return kesMemUnset(context) == 0 && whole;
}

int childRun(void* parentContext, void* pairContext) {
    // The forking thread's context is not the child's: it has a new id.
    if (kesMalloc(16) != nullptr || kesFree(parentContext) != ERR_NO_CONTEXT) return CHILD_SAW_PARENT_CONTEXT;
    void* mine = kesMemInit(nullptr, KES_MODE_ARENA);
    if (mine == nullptr || mine == parentContext) return CHILD_INIT_FAILED;
    void* p = kesMalloc(64);
    if (p == nullptr || kesFree(p) != 0) return CHILD_ALLOC_FAILED;
    if (kesMemSet(parentContext) != 0 || kesMalloc(32) == nullptr) return CHILD_ALLOC_FAILED;
    if (kesMemUnset(parentContext) != 0 || kesMemRelease() != 0) return CHILD_RELEASE_FAILED;
    if (!chainWhole(pairContext)) return CHILD_SAW_TORN_CHAIN;
    return CHILD_OK;
}

constexpr int CHILD_HUNG = -2;

// The child's exit status; CHILD_HUNG when it had to be killed, -1 when it
// died of a signal.
int awaitChild(pid_t pid) {
    auto deadline = std::chrono::steady_clock::now() + CHILD_DEADLINE;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return CHILD_HUNG;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(MemoryFork, ChildUsesTheFamilyWhileOtherThreadsHammerIt) {
    if (underValgrind()) GTEST_SKIP() << "a forked child's leak check counts the parent's threads' memory as lost";
    void* mine = kesMemInit(nullptr, KES_MODE_ARENA);
    ASSERT_NE(mine, nullptr);
    // Looked up and cached by this thread before every fork.
    void* held = kesMalloc(128);
    ASSERT_NE(held, nullptr);

    IdleContexts idle;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int k = 0; k < HAMMER_THREADS; ++k) threads.emplace_back(hammer, std::ref(stop), mine);
    std::atomic<void*> pairHandle{nullptr};
    for (int k = 0; k < PAIR_THREADS; ++k) threads.emplace_back(pairs, std::ref(stop), std::ref(pairHandle));
    while (pairHandle.load() == nullptr) std::this_thread::yield();
    for (int k = 0; k < FORKS; ++k) {
        std::this_thread::sleep_for(std::chrono::microseconds(100 * (k % 5)));
        int verdict = CHILD_HUNG;
        for (int attempt = 0; attempt <= SANITIZER_RETRIES && verdict == CHILD_HUNG; ++attempt) {
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) _exit(childRun(mine, pairHandle.load()));
            verdict = awaitChild(pid);
        }
        ASSERT_EQ(verdict, CHILD_OK) << "fork " << k << " (-1: the child crashed, -2: it hung)";
    }
    stop = true;
    for (auto& t : threads) t.join();

    EXPECT_EQ(kesFree(held), 0);
    EXPECT_EQ(kesMemRelease(), 0);
    EXPECT_EQ(kesMemRelease(), ERR_NO_CONTEXT);
}
