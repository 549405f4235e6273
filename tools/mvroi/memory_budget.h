// SPDX-License-Identifier: Apache-2.0
// The memory a batch's workers may hold at once. A worker takes what an
// inspection needs before it allocates and gives it back after; one that
// does not fit waits, in the order of asking, so a large inspection is not
// overtaken forever by small ones and concurrent large ones run one after
// the other instead of all allocating at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace mvroi {

class MemoryBudget {
public:
    explicit MemoryBudget(int64_t limit) : limit_(limit) {}
    int64_t limit() const { return limit_; }
    // Takes bytes (at most the limit) if they fit now, without waiting.
    bool tryTake(int64_t bytes);
    // Takes bytes (at most the limit), waiting until they fit.
    void take(int64_t bytes);
    void give(int64_t bytes);
    // Someone waits: holders should give back what they only keep for later.
    bool wanted() const;

private:
    bool fits(int64_t bytes) const { return used_ + bytes <= limit_; }
    const int64_t limit_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int64_t used_ = 0;
    uint64_t nextTicket_ = 0; // tickets of waiting takers, served in order
    uint64_t serving_ = 0;
};

// "1048576", "512M", "2G", "1.5G", "64MiB": bytes, K/M/G/T as powers of 1024.
bool parseByteSize(const char* text, int64_t* bytes);

} // namespace mvroi
