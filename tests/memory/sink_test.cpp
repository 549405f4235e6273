// SPDX-License-Identifier: Apache-2.0
// The error sink: each line the family reports goes to exactly one place,
// the installed sink with its user value or standard output, unchanged in
// text; once kesSetErrorSink returns, the previous sink is neither running
// nor called again, while other threads report all the time.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mvsupport.h"
#include "support.h"

namespace {

struct Collected {
    std::mutex mutex;
    std::vector<std::string> lines;
};

void collect(const char* line, void* user) {
    Collected* c = static_cast<Collected*>(user);
    std::lock_guard<std::mutex> lock(c->mutex);
    c->lines.emplace_back(line);
}

// What each reporting call gives with a sink installed, and what it
// printed without one.
struct ReportCase {
    const char* what;
    int32_t code;
    void (*call)();
};

void badSize() { EXPECT_EQ(kesMalloc(0), nullptr); }
void badMode() { EXPECT_EQ(kesMemInit(nullptr, 7), nullptr); }
void freeOrder() {
    ASSERT_NE(kesMemInit(nullptr, KES_MODE_ARENA), nullptr);
    void* older = kesMalloc(16);
    void* newer = kesMalloc(16);
    EXPECT_EQ(kesFree(older), ERR_FREE_ORDER);
    EXPECT_EQ(kesFree(newer), 0);
    EXPECT_EQ(kesFree(older), 0);
    EXPECT_EQ(kesMemRelease(), 0);
}

const ReportCase REPORTS[] = {
    {"kesMalloc size 0", ERR_BAD_SIZE, badSize},
    {"kesMemInit mode 7", ERR_BAD_MODE, badMode},
    {"kesFree out of order", ERR_FREE_ORDER, freeOrder},
};

// One sink of the rotation below: it counts its calls and notes any made,
// or still running, after the switch away from it had returned.
struct Watched {
    std::atomic<bool> retired{true};
    std::atomic<int64_t> calls{0};
    std::atomic<int64_t> late{0};
    std::atomic<int64_t> wrongLines{0};
};

void watchedSink(const char* line, void* user) {
    Watched* w = static_cast<Watched*>(user);
    if (w->retired.load()) w->late++;
    if (std::string(line) != messageLine(ERR_BAD_SIZE)) w->wrongLines++;
    std::this_thread::yield();  // a wider window for a switch to overtake
    w->calls++;
    if (w->retired.load()) w->late++;
}

int nestedDepth = 0;

// Reports from inside itself once, then switches to standard output.
void reentrantSink(const char* line, void* user) {
    collect(line, user);
    if (nestedDepth++ == 0) {
        EXPECT_EQ(kesMalloc(-1), nullptr);
    }
    kesSetErrorSink(nullptr, nullptr);
}

}  // namespace

TEST(ErrorSink, TakesEachLineInsteadOfStandardOutputUntilNullRestoresIt) {
    // Arena mode is fixed first, so that the mode-7 case changes nothing.
    ASSERT_NE(kesMemInit(nullptr, KES_MODE_ARENA), nullptr);
    ASSERT_EQ(kesMemRelease(), 0);
    for (const ReportCase& r : REPORTS) {
        SCOPED_TRACE(r.what);
        Collected c;
        kesSetErrorSink(collect, &c);
        EXPECT_EQ(printedBy(r.call), "");
        kesSetErrorSink(nullptr, &c);
        ASSERT_EQ(c.lines.size(), 1u);
        EXPECT_EQ(c.lines[0], messageLine(r.code));
        EXPECT_EQ(printedBy(r.call), messageLine(r.code));
        EXPECT_EQ(c.lines.size(), 1u);
    }
}

TEST(ErrorSink, SwitchesWhileThreadsReportLoseNoLineAndLeaveNoSinkRunning) {
    constexpr int REPORTERS = 4;
    constexpr int SINKS = 4;
    constexpr int SWITCHES = UNDER_TSAN ? 300 : 3000;
    Watched sinks[SINKS];
    std::atomic<bool> done{false};
    std::atomic<int64_t> reported{0};
    std::atomic<int> started{0};
    std::vector<std::thread> reporters;
    sinks[0].retired = false;
    kesSetErrorSink(watchedSink, &sinks[0]);
    for (int k = 0; k < REPORTERS; ++k)
        reporters.emplace_back([&] {
            started++;
            while (!done.load()) {
                kesMalloc(0);
                reported++;
            }
        });
    while (started.load() < REPORTERS) std::this_thread::yield();
    // Switches go on until every sink has taken lines, however the threads
    // are scheduled.
    auto allUsed = [&] {
        for (const Watched& w : sinks)
            if (w.calls.load() == 0) return false;
        return true;
    };
    int current = 0;
    for (int k = 1; k <= SWITCHES || !allUsed(); ++k) {
        Watched& previous = sinks[current];
        current = k % SINKS;
        sinks[current].retired = false;
        kesSetErrorSink(watchedSink, &sinks[current]);
        previous.retired = true;
        std::this_thread::yield();
    }
    done = true;
    for (auto& t : reporters) t.join();
    std::string printed = printedBy([] { kesSetErrorSink(nullptr, nullptr); });
    sinks[current].retired = true;

    EXPECT_EQ(printed, "");
    int64_t delivered = 0;
    for (int k = 0; k < SINKS; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(sinks[k].late.load(), 0) << "a sink ran after the switch away from it returned";
        EXPECT_EQ(sinks[k].wrongLines.load(), 0);
        delivered += sinks[k].calls.load();
    }
    EXPECT_EQ(delivered, reported.load()) << "every line reached exactly one sink";
}

TEST(ErrorSink, ASinkMayReportAndSwitchFromInside) {
    Collected c;
    nestedDepth = 0;
    kesSetErrorSink(reentrantSink, &c);
    std::string printed = printedBy([] { EXPECT_EQ(kesMalloc(0), nullptr); });
    // The nested report went to the sink still installed; the sink then
    // switched to standard output from inside.
    ASSERT_EQ(c.lines.size(), 2u);
    EXPECT_EQ(c.lines[0], messageLine(ERR_BAD_SIZE));
    EXPECT_EQ(c.lines[1], messageLine(ERR_BAD_SIZE));
    EXPECT_EQ(printed, "");
    EXPECT_EQ(printedBy([] { kesMalloc(0); }), messageLine(ERR_BAD_SIZE));
}
