// SPDX-License-Identifier: Apache-2.0
// Memory fuzz target: a sequence of kesMemInit / kesMalloc / kesFree /
// kesMemSet / kesMemUnset / kesMemRelease (and the companions) with any
// sizes, modes and pointers (handed out, interior, one past the newest,
// stale, foreign, null), each result and address compared with the arena
// model. The memory mode is fixed to arena mode once per process; each
// input starts without a context and ends by freeing everything, so inputs
// do not depend on each other. The chain is kept to a few blocks because
// each one is 128 MiB of malloc. A second thread ("B") makes calls too:
// it attaches to the fuzzing thread's context with kesMemSet, allocates,
// frees and takes and gives back references there (its last release
// destroys the context), and is detached again with kesMemUnset.
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "fuzz/arena_model.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "mvsupport.h"
#include "memory/context.h"

namespace {

constexpr size_t MAX_BLOCKS = 3;
constexpr int MAX_OPS = 400;
constexpr size_t TOUCH_BYTES = 64;
constexpr int32_t SIZE_EDGES[] = {0,  -1, -16, INT32_MIN, INT32_MAX, KES_MAX_ALLOC + 1, KES_MAX_ALLOC,
                                  KES_MAX_ALLOC - 15, KES_MAX_ALLOC - 16, 15, 16, 17};
constexpr int32_t MODES[] = {0, 1, 2, 3, -1, INT32_MIN, INT32_MAX, 255};

uint8_t gForeign[256];  // memory no context ever hands out

// gForeign for a call that frees it: hidden from the optimiser, which with
// the library inlined at -O3 sees it reach free() in the pass-through
// branch (never taken here) and warns (-Wfree-nonheap-object).
void* foreignToFree() {
    void* volatile hidden = gForeign;
    return hidden;
}

// Runs calls on one more thread, one at a time, while the fuzzing thread waits.
class SecondThread {
public:
    SecondThread() : thread_([this] { serve(); }) {}
    ~SecondThread() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    void run(const std::function<void()>& job) {
        std::unique_lock<std::mutex> lock(mutex_);
        job_ = &job;
        changed_.notify_all();
        changed_.wait(lock, [this] { return job_ == nullptr; });
    }

private:
    void serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return job_ != nullptr || stop_; });
            if (stop_) return;
            (*job_)();
            job_ = nullptr;
            changed_.notify_all();
        }
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    const std::function<void()>* job_ = nullptr;
    bool stop_ = false;
    std::thread thread_;
};

// Made on first use; its thread waits for work until the process exits.
SecondThread& threadB() {
    static SecondThread b;
    return b;
}

// Runs `call` on the fuzzing thread, or on thread B.
template <typename F>
auto on(bool b, F call) -> decltype(call()) {
    if (!b) return call();
    decltype(call()) result{};
    threadB().run([&] { result = call(); });
    return result;
}

struct Run {
    ArenaModel model;
    bool bAttached = false;            // thread B works in the model's context
    std::vector<uintptr_t> handedOut;  // every address this input received, live or not
    std::vector<void*> handles;        // every handle seen, live or not

    bool hasContext(bool b) const { return model.hasContext && (!b || bAttached); }
    void released() {
        model.release();
        if (!model.hasContext) bAttached = false;
    }
};

bool fixArenaMode() {
    void* h = kesMemInit(nullptr, KES_MODE_ARENA);
    FUZZ_CHECK(h != nullptr, "first kesMemInit in arena mode");
    FUZZ_CHECK(kesMemRelease() == 0, "releasing the mode-fixing context");
    return true;
}

int32_t pickSize(Run& run, FuzzInput& in) {
    uint8_t r = in.u8();
    if (r < 150) return 1 + in.u8();
    if (r < 195) return 1 + in.u16();
    if (r < 215) return SIZE_EDGES[in.u8() % (sizeof SIZE_EDGES / sizeof SIZE_EDGES[0])];
    if (r < 240 && !run.model.blocks.empty()) {
        // What is left in a block, give or take a little: fills it to its last byte.
        const ModelBlock& b = run.model.blocks[in.u8() % run.model.blocks.size()];
        int64_t left = MODEL_BLOCK_BYTES - b.used + static_cast<int>(in.u8() % 33) - 16;
        return static_cast<int32_t>(left);
    }
    return 1 + static_cast<int32_t>(in.u32() % KES_MAX_ALLOC);
}

// The model learns where each block's memory lies (and so its pad) from the
// chain itself, right after the block has been made; the handle is the
// context record. Everything else it predicts.
void learnNewBlocks(Run& run) {
    const MemContext* context = static_cast<const MemContext*>(run.model.handle);
    size_t k = 0;
    for (const ArenaBlock* b = context->firstBlock; b != nullptr; b = b->next, ++k) {
        if (k >= run.model.blocks.size()) run.model.addBlock(reinterpret_cast<uintptr_t>(b->memory));
    }
    FUZZ_CHECK(k == run.model.blocks.size(), "chain has %zu blocks, model %zu", k, run.model.blocks.size());
}

void opInit(Run& run, FuzzInput& in) {
    int32_t mode = MODES[in.u8() % (sizeof MODES / sizeof MODES[0])];
    void* unused = in.u8() & 1 ? nullptr : gForeign;
    bool creates = !run.model.hasContext;
    void* h = kesMemInit(unused, mode);
    if (static_cast<uint32_t>(mode) > 2) {
        FUZZ_CHECK(h == nullptr, "kesMemInit(mode %d) must fail", mode);
        return;
    }
    FUZZ_CHECK(h != nullptr, "kesMemInit(mode %d) gave null", mode);
    if (!creates) FUZZ_CHECK(h == run.model.handle, "kesMemInit gave another handle for the same thread");
    run.model.init(h);
    run.handles.push_back(h);
    if (creates) learnNewBlocks(run);
}

void opCreate(Run& run) {
    bool creates = !run.model.hasContext;
    FUZZ_CHECK(kesCreate() == 0, "kesCreate");
    run.model.init(nullptr);
    // kesCreate drops the handle; one more reference taken and given back finds it.
    void* h = kesMemInit(nullptr, KES_MODE_ARENA);
    FUZZ_CHECK(h != nullptr && (creates || h == run.model.handle), "handle after kesCreate");
    FUZZ_CHECK(kesMemRelease() == 0, "dropping the extra reference");
    run.model.handle = h;
    run.handles.push_back(h);
    if (creates) learnNewBlocks(run);
}

void touch(void* p, int32_t size) {
    uint8_t* b = static_cast<uint8_t*>(p);
    std::memset(b, 0xE7, static_cast<size_t>(size) < TOUCH_BYTES ? static_cast<size_t>(size) : TOUCH_BYTES);
    b[size - 1] = 0x7E;
}

void opMalloc(Run& run, FuzzInput& in, bool b) {
    int32_t size = pickSize(run, in);
    AllocPlan plan = run.model.plan(size, run.hasContext(b));
    if (plan.newBlock && run.model.blocks.size() >= MAX_BLOCKS) return;
    void* p = on(b, [&] { return kesMalloc(size); });
    if (plan.fails) {
        FUZZ_CHECK(p == nullptr, "kesMalloc(%d) must fail", size);
        return;
    }
    if (plan.newBlock) {
        learnNewBlocks(run);
        const ModelBlock& fresh = run.model.blocks.back();
        for (size_t k = 0; k + 1 < run.model.blocks.size(); ++k) {
            const ModelBlock& b = run.model.blocks[k];
            FUZZ_CHECK(fresh.memory + MODEL_BLOCK_BYTES <= b.memory ||
                           fresh.memory >= b.memory + MODEL_BLOCK_BYTES,
                       "a new block overlaps block %zu", k);
        }
    }
    uintptr_t want = run.model.addressOf(plan, size);
    FUZZ_CHECK(reinterpret_cast<uintptr_t>(p) == want, "kesMalloc(%d) gave %p, expected %p (block %zu)", size,
               p, reinterpret_cast<void*>(want), plan.block);
    if (!p) return;
    FUZZ_CHECK(want % 16 == 0, "kesMalloc(%d) gave unaligned %p", size, p);
    run.model.take(plan, size);
    run.handedOut.push_back(want);
    touch(p, size);
}

uintptr_t pickPointer(Run& run, FuzzInput& in) {
    const ArenaModel& m = run.model;
    uint8_t r = in.u8();
    if (r < 16) return 0;
    if (r < 32) return reinterpret_cast<uintptr_t>(gForeign + in.u8());
    if (!m.blocks.empty()) {
        const ModelBlock& b = m.blocks[in.u8() % m.blocks.size()];
        if (r < 140) return b.newestStart();
        if (r < 160) return b.memory + b.used;                        // just behind the newest
        if (r < 170) return b.memory;
        if (r < 180) return b.memory + b.used + 1 + in.u16();         // inside the block, past its use
        if (r < 200 && !b.lengths.empty()) {                          // an older live one
            size_t k = in.u8() % b.lengths.size();
            uintptr_t start = b.memory;
            for (size_t j = 0; j < k; ++j) start += b.lengths[j];
            return start;
        }
        if (r < 215 && !b.lengths.empty()) return b.newestStart() + 1 + in.u8() % b.lengths.back();
    }
    if (!run.handedOut.empty()) return run.handedOut[in.u16() % run.handedOut.size()];  // maybe stale
    return reinterpret_cast<uintptr_t>(gForeign);
}

void opFree(Run& run, FuzzInput& in, bool b) {
    uintptr_t p = pickPointer(run, in);
    bool pops = false;
    size_t block = 0;
    int32_t want = run.model.expectFree(p, run.hasContext(b), &pops, &block);
    int32_t rc = on(b, [&] { return kesFree(reinterpret_cast<void*>(p)); });
    FUZZ_CHECK(rc == want, "kesFree(%p) on thread %c gave %d, expected %d", reinterpret_cast<void*>(p),
               b ? 'B' : 'A', rc, want);
    if (rc == 0 && pops) run.model.pop(block);
}

void opRelease(Run& run, bool viaKesRelease, bool b) {
    int32_t want = run.model.expectRelease(run.hasContext(b));
    int32_t rc = on(b, [&] { return viaKesRelease ? kesRelease() : kesMemRelease(); });
    FUZZ_CHECK(rc == want, "%s on thread %c gave %d, expected %d",
               viaKesRelease ? "kesRelease" : "kesMemRelease", b ? 'B' : 'A', rc, want);
    if (rc == 0 && run.hasContext(b)) run.released();
}

// Thread B takes one more reference, only where it has a context: one of
// its own would be a second context, which the model does not follow.
void opInitB(Run& run) {
    if (!run.hasContext(true)) return;
    void* h = on(true, [] { return kesMemInit(nullptr, KES_MODE_ARENA_ALT); });
    FUZZ_CHECK(h == run.model.handle, "an attached thread's kesMemInit must give the context it works in");
    run.model.init(h);
}

void* pickHandle(Run& run, FuzzInput& in) {
    uint8_t r = in.u8();
    if (r < 32) return nullptr;
    if (r < 64) return gForeign;
    if (r < 160 && run.model.hasContext) return run.model.handle;
    if (!run.handles.empty()) return run.handles[in.u8() % run.handles.size()];
    return gForeign + 16;
}

// The owner setting its own context changes nothing; B is attached by it
// (once: setting the context it already works in stores nothing).
void opSet(Run& run, FuzzInput& in, bool b) {
    void* h = pickHandle(run, in);
    int32_t want = !h ? ERR_NULL_ARGUMENT
                      : (run.model.hasContext && h == run.model.handle ? 0 : ERR_BAD_CONTEXT);
    int32_t rc = on(b, [&] { return kesMemSet(h); });
    FUZZ_CHECK(rc == want, "kesMemSet(%p) on thread %c gave %d, expected %d", h, b ? 'B' : 'A', rc, want);
    if (rc == 0 && b) run.bAttached = true;
}

// The owner is attached nowhere, so nothing changes for it; B loses its
// one attachment.
void opUnset(Run& run, FuzzInput& in, bool b) {
    void* h = pickHandle(run, in);
    int32_t rc = on(b, [&] { return kesMemUnset(h); });
    FUZZ_CHECK(rc == (h ? 0 : ERR_NULL_ARGUMENT), "kesMemUnset(%p) on thread %c gave %d", h, b ? 'B' : 'A', rc);
    if (rc == 0 && b) run.bAttached = false;
}

void endRun(Run& run) {
    ArenaModel& m = run.model;
    if (run.bAttached) {
        FUZZ_CHECK(on(true, [] { return kesMemUnset(gForeign); }) == 0, "detaching B at the end");
        run.bAttached = false;
    }
    FUZZ_CHECK(on(true, [] { return kesMalloc(16); }) == nullptr, "kesMalloc on a detached B");
    for (size_t k = 0; k < m.blocks.size(); ++k) {
        while (!m.blocks[k].lengths.empty()) {
            void* p = reinterpret_cast<void*>(m.blocks[k].newestStart());
            FUZZ_CHECK(kesFree(p) == 0, "freeing %p newest first at the end", p);
            m.pop(k);
        }
    }
    while (m.hasContext) {
        FUZZ_CHECK(kesMemRelease() == 0, "releasing reference %d at the end", m.refCount);
        run.released();
    }
    FUZZ_CHECK(kesMemRelease() == ERR_NO_CONTEXT, "a release without context");
    FUZZ_CHECK(kesMalloc(16) == nullptr, "kesMalloc without context");
    FUZZ_CHECK(kesFree(foreignToFree()) == ERR_NO_CONTEXT, "kesFree without context");
    FUZZ_CHECK(kesFree(nullptr) == 0, "kesFree(null) without context");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool modeFixed = fixArenaMode();
    (void)modeFixed;
    FuzzInput in(data, size);
    Run run;
    for (int op = 0; op < MAX_OPS && !in.done(); ++op) {
        // 0..31 on the fuzzing thread, 32..47 on thread B.
        switch (in.below(48)) {
            case 0: case 1: opInit(run, in); break;
            case 2: opCreate(run); break;
            case 3: opRelease(run, false, false); break;
            case 4: opRelease(run, true, false); break;
            case 5: opSet(run, in, false); break;
            case 6: opUnset(run, in, false); break;
            case 7:
                FUZZ_CHECK(kesInitMem() == 0 && kesReleaseMem() == 0, "kesInitMem / kesReleaseMem");
                break;
            case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15: case 16: case 17:
                opFree(run, in, false);
                break;
            case 32: case 33: opSet(run, in, true); break;
            case 34: opUnset(run, in, true); break;
            case 35: opInitB(run); break;
            case 36: opRelease(run, false, true); break;
            case 37: case 38: case 39: case 40: opFree(run, in, true); break;
            case 41: case 42: case 43: case 44: case 45: case 46: case 47: opMalloc(run, in, true); break;
            default: opMalloc(run, in, false); break;
        }
    }
    endRun(run);
    return 0;
}
