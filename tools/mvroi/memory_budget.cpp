// SPDX-License-Identifier: Apache-2.0
#include "memory_budget.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace mvroi {

// Shares out a limited number of bytes in order of arrival: take draws a ticket and sleeps until
// it is served and its bytes fit, while tryTake succeeds only when nobody is queued. All three
// calls cut the amount to the limit, so give must be passed the same figure that was taken.
// parseByteSize reads such a limit from text.
bool MemoryBudget::tryTake(int64_t bytes) {
    bytes = std::min(bytes, limit_);
    std::lock_guard<std::mutex> lock(mutex_);
    if (nextTicket_ != serving_ || !fits(bytes)) return false; // others wait first
    used_ += bytes;
    return true;
}

void MemoryBudget::take(int64_t bytes) {
    bytes = std::min(bytes, limit_);
    std::unique_lock<std::mutex> lock(mutex_);
    uint64_t ticket = nextTicket_++;
    changed_.wait(lock, [&] { return ticket == serving_ && fits(bytes); });
    used_ += bytes;
    ++serving_;
    changed_.notify_all(); // the next in line may fit too
}

void MemoryBudget::give(int64_t bytes) {
    if (bytes <= 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    used_ -= std::min(bytes, limit_);
    changed_.notify_all();
}

bool MemoryBudget::wanted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return nextTicket_ != serving_;
}

bool parseByteSize(const char* text, int64_t* bytes) {
    char* end = nullptr;
    double value = std::strtod(text, &end);
    if (end == text || !(value > 0) || !std::isfinite(value)) return false;
    double unit = 1;
    if (*end != '\0') {
        const char* units = "KMGT";
        const char* at = std::strchr(units, std::toupper(static_cast<unsigned char>(*end)));
        if (at == nullptr) return false;
        // For "4G", at - units is 2, so the unit is 1024^3 and the result 4,294,967,296.
        unit = std::pow(1024.0, static_cast<double>(at - units + 1));
        ++end;
        if (std::strcmp(end, "iB") == 0 || std::strcmp(end, "B") == 0) end += std::strlen(end);
    }
    // The bound lies just under 2^63, so the cast cannot overflow.
    if (*end != '\0' || value * unit >= 9.2e18 || value * unit < 1) return false;
    *bytes = static_cast<int64_t>(value * unit);
    return true;
}

} // namespace mvroi
