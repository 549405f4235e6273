// SPDX-License-Identifier: Apache-2.0
// The memory exports with the process fixed in arena mode. The records are
// peeked at where a count or a table shows what a result code cannot.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "memory/context.h"
#include "mvsupport.h"
#include "support.h"

namespace {

// A handle is the address of the context record itself, so the tests can read its counts and
// tables directly. The cast checks nothing: once the last reference is released the record is
// freed, and the handle may then be compared or passed on but not read.
MemContext* asContext(void* handle) { return static_cast<MemContext*>(handle); }

// Tells which context served an allocation, which is how the tests find a thread's current
// context. The addresses are compared as integers because p may belong to another block, and
// ordering unrelated pointers has no defined meaning. The range is half open: the first byte past
// the block does not count. The handle must be a live record.
bool inFirstBlock(void* handle, const void* p) {
    const ArenaBlock* b = asContext(handle)->firstBlock;
    uintptr_t a = reinterpret_cast<uintptr_t>(p), m = reinterpret_cast<uintptr_t>(b->memory);
    return m <= a && a < m + ARENA_BLOCK_SIZE;
}

// Walks the registry without any lock, so it may be called only while no other thread is making or
// releasing a context.
int registeredContexts() {
    int n = 0;
    for (MemContext* c = contextRegistry; c != nullptr; c = c->next) ++n;
    return n;
}

class ArenaMode : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The first init settles the mode for the whole process, so it has to happen before any
        // test asks for another mode. The release that follows leaves the registry empty for the
        // first test.
        ASSERT_NE(kesMemInit(nullptr, KES_MODE_ARENA), nullptr);
        ASSERT_EQ(kesMemRelease(), 0);
    }
    // Every scenario gives back all it took.
    void TearDown() override {
        // This call covers only the thread running the test. The registry check after it also
        // catches a context left behind by a helper thread.
        EXPECT_EQ(kesMemRelease(), ERR_NO_CONTEXT);
        EXPECT_EQ(contextRegistry, nullptr);
    }
};

}  // namespace

TEST_F(ArenaMode, EveryValidModeNowMakesAnArenaContext) {
    for (int32_t mode : {KES_MODE_ARENA, KES_MODE_PASSTHROUGH, KES_MODE_ARENA_ALT}) {
        SCOPED_TRACE(mode);
        void* handle = kesMemInit(nullptr, mode);
        ASSERT_NE(handle, nullptr);
        // The address of the registry variable is not a record. It is ruled out here, like null
        // above, because inFirstBlock reads through the handle.
        ASSERT_NE(handle, static_cast<void*>(&contextRegistry));
        void* p = kesMalloc(100);
        EXPECT_TRUE(inFirstBlock(handle, p));
        EXPECT_EQ(kesFree(p), 0);
        EXPECT_EQ(kesMemRelease(), 0);
    }
}

TEST_F(ArenaMode, ModesOutsideZeroToTwoArePrintedAndRefused) {
    for (int32_t mode : {-1, 3, 4, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(mode);
        // Starts as its own address, which is not null, so the null seen afterwards must have come
        // from the refused init.
        void* handle = &handle;
        EXPECT_EQ(printedBy([&] { handle = kesMemInit(nullptr, mode); }), messageLine(ERR_BAD_MODE));
        EXPECT_EQ(handle, nullptr);
        EXPECT_EQ(contextRegistry, nullptr);
    }
}

TEST_F(ArenaMode, SecondInitReferencesTheSameContext) {
    void* first = kesMemInit(nullptr, KES_MODE_ARENA);
    void* second = kesMemInit(nullptr, KES_MODE_ARENA);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    // One thread initialising twice gets one record with two references, and each release drops
    // one: 2, then 1, then the record is gone.
    EXPECT_EQ(asContext(first)->refCount, 2);
    EXPECT_EQ(kesMemRelease(), 0);
    EXPECT_EQ(contextRegistry, asContext(first)) << "the first release keeps the context";
    EXPECT_EQ(asContext(first)->refCount, 1);
    // kesRelease drops the same count as kesMemRelease, so here it takes the last reference, and
    // afterwards both report that there is no context.
    EXPECT_EQ(kesRelease(), 0);
    EXPECT_EQ(kesMemRelease(), ERR_NO_CONTEXT);
    EXPECT_EQ(kesRelease(), ERR_NO_CONTEXT);
}

TEST_F(ArenaMode, WithoutAContextNothingIsPrinted) {
    int local = 0;
    std::string printed = printedBy([&] {
        EXPECT_EQ(kesMalloc(16), nullptr);
        EXPECT_EQ(kesFree(opaquePointer(&local)), ERR_NO_CONTEXT);
        // Null is accepted even with no context, while the non-null pointer above gets
        // ERR_NO_CONTEXT.
        EXPECT_EQ(kesFree(nullptr), 0);
        EXPECT_EQ(kesMemRelease(), ERR_NO_CONTEXT);
    });
    EXPECT_EQ(printed, "");
}

TEST_F(ArenaMode, SizesOutsideOneToAWholeBlockArePrintedAndRefused) {
    ASSERT_NE(kesMemInit(nullptr, KES_MODE_ARENA), nullptr);
    // KES_MAX_ALLOC + 1 is the smallest size that is too large, and 0 the largest that is too
    // small. The limit itself is accepted below.
    for (int32_t size : {0, -1, -16, INT_MIN, KES_MAX_ALLOC + 1, INT_MAX}) {
        SCOPED_TRACE(size);
        void* p = &p;
        EXPECT_EQ(printedBy([&] { p = kesMalloc(size); }), messageLine(ERR_BAD_SIZE));
        EXPECT_EQ(p, nullptr);
    }
    void* whole = kesMalloc(KES_MAX_ALLOC);
    EXPECT_NE(whole, nullptr);
    EXPECT_EQ(kesFree(whole), 0);
    EXPECT_EQ(kesMemRelease(), 0);
}

TEST_F(ArenaMode, AllocationsAreAlignedAndReleasedNewestFirst) {
    void* handle = kesMemInit(nullptr, KES_MODE_ARENA);
    std::vector<uint8_t*> held;
    // Lengths round up to 16, so these take 16, 32, 16, 3008 and 16 bytes. From the first aligned
    // byte they start at 0, 16, 48, 64 and 3072 and end at 3088, all within one block.
    for (int32_t size : {1, 17, 16, 3000, 5}) {
        uint8_t* p = static_cast<uint8_t*>(kesMalloc(size));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        EXPECT_TRUE(inFirstBlock(handle, p));
        memset(p, 0xA5, static_cast<size_t>(size));
        held.push_back(p);
    }
    // The oldest pointer lies inside the block but four newer ones stand on it, so it is refused
    // and reported. A pointer from outside the chain is refused without a line. Neither refusal
    // may disturb the block, or the releases below would fail.
    EXPECT_EQ(printedBy([&] { EXPECT_EQ(kesFree(held[0]), ERR_FREE_ORDER); }), messageLine(ERR_FREE_ORDER));
    int local = 0;
    EXPECT_EQ(printedBy([&] { EXPECT_EQ(kesFree(opaquePointer(&local)), ERR_FOREIGN_POINTER); }), "");
    // Newest first is the one order a single block accepts.
    for (auto it = held.rbegin(); it != held.rend(); ++it) EXPECT_EQ(kesFree(*it), 0);
    EXPECT_EQ(kesMemRelease(), 0);
}

// The last reference is refused while any block, not only the first, still
// holds memory: freeing it would leave callers with dangling pointers.
TEST_F(ArenaMode, LastReleaseWaitsForEveryBlockToEmpty) {
    struct Case {
        const char* what;
        bool firstBlockHeld, laterBlockHeld;
    } cases[] = {{"first block", true, false}, {"later block", false, true}, {"both", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        void* handle = kesMemInit(nullptr, KES_MODE_ARENA);
        void* fill = kesMalloc(KES_MAX_ALLOC);
        void* later = kesMalloc(64);
        // The two requests together need more than one block. Without a second block the cases
        // below would not differ.
        ASSERT_NE(asContext(handle)->firstBlock->next, nullptr);
        if (!c.laterBlockHeld) {
            ASSERT_EQ(kesFree(later), 0);
        }
        // The older allocation can go while the newer one is still held, because release order is
        // kept within each block and not across the chain.
        if (!c.firstBlockHeld) {
            ASSERT_EQ(kesFree(fill), 0);
        }

        // The refusal prints nothing and keeps the last reference, so the same call can be made
        // again once the blocks are empty. It succeeds at the end of the case.
        EXPECT_EQ(printedBy([&] { EXPECT_EQ(kesMemRelease(), ERR_MEMORY_IN_USE); }), "");
        EXPECT_EQ(contextRegistry, asContext(handle));
        EXPECT_EQ(asContext(handle)->refCount, 1);

        if (c.laterBlockHeld) {
            EXPECT_EQ(kesFree(later), 0);
        }
        if (c.firstBlockHeld) {
            EXPECT_EQ(kesFree(fill), 0);
        }
        EXPECT_EQ(kesMemRelease(), 0);
    }
}

TEST_F(ArenaMode, AttachedThreadSharesTheOwnersContextAndReferences) {
    StepThread owner;
    void* handle = owner.get<void*>([] { return kesMemInit(nullptr, KES_MODE_ARENA); });
    ASSERT_NE(handle, nullptr);

    EXPECT_EQ(kesMemSet(handle), 0);
    // The owner's id takes the first entry of the thread table and this thread's id the second.
    EXPECT_EQ(asContext(handle)->threadCount, 2);
    EXPECT_EQ(asContext(handle)->refCount, 1) << "attaching takes no reference";
    void* p = kesMalloc(32);
    EXPECT_TRUE(inFirstBlock(handle, p));
    // The owner gives it back: both threads work in one chain.
    EXPECT_EQ(owner.get<int32_t>([p] { return kesFree(p); }), 0);

    // Init on an attached thread adds a reference to the attached context instead of making one of
    // its own. The count goes from 1 to 2, and this thread then drops both, including the one the
    // owner took.
    EXPECT_EQ(kesMemInit(nullptr, KES_MODE_ARENA), handle);
    EXPECT_EQ(asContext(handle)->refCount, 2);
    EXPECT_EQ(kesMemRelease(), 0);
    EXPECT_EQ(kesMemRelease(), 0) << "the attached thread drops the last reference";
    EXPECT_EQ(contextRegistry, nullptr);

    // The owner never released anything, yet its context is gone: references belong to the
    // context, not to the thread that took them.
    EXPECT_EQ(owner.get<void*>([] { return kesMalloc(16); }), nullptr);
    EXPECT_EQ(owner.get<int32_t>([] { return kesMemRelease(); }), ERR_NO_CONTEXT);
    EXPECT_EQ(kesMemUnset(handle), 0) << "the freed context is not read";
}

TEST_F(ArenaMode, AttachmentOutranksOwnershipUntilUnset) {
    StepThread other;
    void* mine = kesMemInit(nullptr, KES_MODE_ARENA);
    void* theirs = other.get<void*>([] { return kesMemInit(nullptr, KES_MODE_ARENA); });

    EXPECT_EQ(kesMemSet(theirs), 0);
    void* p = kesMalloc(16);
    // This thread owns a context of its own, yet the allocation comes from the one it is attached
    // to.
    EXPECT_TRUE(inFirstBlock(theirs, p));
    EXPECT_EQ(kesFree(p), 0);

    // Removes this thread's entry, taking the other context from two threads to one, and its own
    // context becomes current again.
    EXPECT_EQ(kesMemUnset(theirs), 0);
    EXPECT_EQ(asContext(theirs)->threadCount, 1);
    p = kesMalloc(16);
    EXPECT_TRUE(inFirstBlock(mine, p));
    EXPECT_EQ(kesFree(p), 0);

    // Attached nowhere: nothing to remove, and the owner entry stays.
    EXPECT_EQ(kesMemUnset(mine), 0);
    EXPECT_EQ(asContext(mine)->threadCount, 1);
    EXPECT_EQ(kesMemRelease(), 0);
    EXPECT_EQ(other.get<int32_t>([] { return kesMemRelease(); }), 0);
}

TEST_F(ArenaMode, SetWithTheCurrentContextStoresNothing) {
    void* mine = kesMemInit(nullptr, KES_MODE_ARENA);
    // Already current through ownership, so the call succeeds without adding a second entry for
    // the same thread.
    EXPECT_EQ(kesMemSet(mine), 0);
    EXPECT_EQ(asContext(mine)->threadCount, 1);
    EXPECT_EQ(kesMemRelease(), 0);
}

TEST_F(ArenaMode, NullHandlesAreRefused) {
    EXPECT_EQ(kesMemSet(nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(kesMemUnset(nullptr), ERR_NULL_ARGUMENT);
}

// A handle that designates no registered context is refused before
// anything is written through it.
TEST_F(ArenaMode, SetWithAnUnregisteredHandleChangesNothing) {
    // Made while this thread's context lives, so the heap cannot hand the
    // stale record's address back to it.
    void* mine = kesMemInit(nullptr, KES_MODE_ARENA);
    StepThread other;
    void* stale = other.get<void*>([] { return kesMemInit(nullptr, KES_MODE_ARENA); });
    ASSERT_EQ(other.get<int32_t>([] { return kesMemRelease(); }), 0);

    MemContext fake{};
    // A freed record, a record that was never registered, and an address that is no record at all.
    // Only the zeroed fake can be read afterwards to show that nothing was written. The stale one
    // must not be touched.
    for (void* handle : {stale, static_cast<void*>(&fake), static_cast<void*>(&contextRegistry)}) {
        EXPECT_EQ(kesMemSet(handle), ERR_BAD_CONTEXT);
        EXPECT_EQ(fake.threadCount, 0);
    }
    EXPECT_EQ(registeredContexts(), 1);
    EXPECT_EQ(asContext(mine)->threadCount, 1);
    void* p = kesMalloc(16);
    EXPECT_TRUE(inFirstBlock(mine, p));
    EXPECT_EQ(kesFree(p), 0);
    EXPECT_EQ(kesMemRelease(), 0);
}

// The first attachment wins, so a thread attached to an earlier context can
// fill a later one's table by itself.
TEST_F(ArenaMode, SixtyFifthThreadIdIsRefused) {
    StepThread earlier, later;
    void* first = earlier.get<void*>([] { return kesMemInit(nullptr, KES_MODE_ARENA); });
    void* full = later.get<void*>([] { return kesMemInit(nullptr, KES_MODE_ARENA); });
    ASSERT_EQ(kesMemSet(first), 0);
    // The owner holds one entry, so the loop starts at 1 and fills the rest with this thread's id.
    // The duplicates are stored because the current context stays the first one, never the one
    // being filled.
    for (int k = 1; k < KES_MAX_THREADS; ++k) ASSERT_EQ(kesMemSet(full), 0) << k;
    MemContext* table = asContext(full);
    EXPECT_EQ(table->threadCount, KES_MAX_THREADS);

    void* p = kesMalloc(16);
    EXPECT_TRUE(inFirstBlock(first, p)) << "the first attachment is the one in use";
    EXPECT_EQ(kesFree(p), 0);

    EXPECT_EQ(kesMemSet(full), ERR_THREAD_TABLE_FULL);
    EXPECT_EQ(table->threadCount, KES_MAX_THREADS);
    EXPECT_EQ(table->refCount, 1) << "written past the thread table";
    EXPECT_NE(table->firstBlock, nullptr);

    // Detaching goes in registry order: the earlier context first.
    EXPECT_EQ(kesMemUnset(full), 0);
    EXPECT_EQ(asContext(first)->threadCount, 1);
    p = kesMalloc(16);
    EXPECT_TRUE(inFirstBlock(full, p));
    EXPECT_EQ(kesFree(p), 0);
    // The same rule the other way round: the earlier handle is passed, but each call takes one of
    // this thread's entries out of the full table until its owner alone remains.
    for (int k = 1; k < KES_MAX_THREADS; ++k) ASSERT_EQ(kesMemUnset(first), 0);
    EXPECT_EQ(table->threadCount, 1);

    EXPECT_EQ(earlier.get<int32_t>([] { return kesMemRelease(); }), 0);
    EXPECT_EQ(later.get<int32_t>([] { return kesMemRelease(); }), 0);
}

TEST_F(ArenaMode, UnsetRemovesOnlyTheFirstEntryKeepingOrder) {
    StepThread owner, a, b;
    void* handle = owner.get<void*>([] { return kesMemInit(nullptr, KES_MODE_ARENA); });
    uint32_t idA = 0, idB = 0;
    // The steps run one after another, so the slots are known: owner 0, thread a 1, this thread 2,
    // thread b 3. Each helper reads its own id from its slot right after attaching.
    a.run([&] { kesMemSet(handle); idA = asContext(handle)->threadIds[1]; });
    kesMemSet(handle);
    kesMemSet(handle);  // already its context: not stored twice
    b.run([&] { kesMemSet(handle); idB = asContext(handle)->threadIds[3]; });
    MemContext* c = asContext(handle);
    ASSERT_EQ(c->threadCount, 4);
    uint32_t self = c->threadIds[2];

    // Takes out slot 2. The entry behind it moves down, so b's id goes from slot 3 to slot 2 while
    // a's stays in slot 1.
    EXPECT_EQ(kesMemUnset(handle), 0);
    ASSERT_EQ(c->threadCount, 3);
    EXPECT_EQ(c->threadIds[1], idA);
    EXPECT_EQ(c->threadIds[2], idB);
    EXPECT_NE(self, idB);
    // Any non-null address will do as the handle here, since the entry is looked up by the calling
    // thread. The owner is attached nowhere, so nothing is removed.
    EXPECT_EQ(owner.get<int32_t>([&] { return kesMemUnset(&idA); }), 0) << "owner entries stay";
    EXPECT_EQ(c->threadCount, 3);

    a.run([&] { kesMemUnset(&idA); });
    b.run([&] { kesMemUnset(&idB); });
    EXPECT_EQ(c->threadCount, 1);
    EXPECT_EQ(owner.get<int32_t>([] { return kesMemRelease(); }), 0);
}

TEST_F(ArenaMode, CreateRegistersAndTheNoOpsChangeNothing) {
    EXPECT_EQ(kesCreate(), 0);
    ASSERT_NE(contextRegistry, nullptr);
    EXPECT_EQ(kesCreate(), 0);
    // Two creates on one thread share one record, just as two inits do, and the two kesRelease
    // calls at the end match them.
    EXPECT_EQ(contextRegistry->refCount, 2);
    EXPECT_EQ(kesInitMem(), 0);
    EXPECT_EQ(kesReleaseMem(), 0);
    // Neither kesInitMem nor kesReleaseMem may move the count or add a second record. A change
    // here would unbalance the releases below.
    EXPECT_EQ(contextRegistry->refCount, 2);
    EXPECT_EQ(contextRegistry->next, nullptr);
    EXPECT_EQ(kesRelease(), 0);
    EXPECT_EQ(kesRelease(), 0);
}
