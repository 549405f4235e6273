// SPDX-License-Identifier: Apache-2.0
// mvroi batch: many inspections in one process, on worker threads, with
// one JSON Lines record per input on standard output, in input order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mvroi {

struct BatchOptions {
    std::vector<std::string> inputs; // files, folders, .jsonl lists, "-" for a list on standard input
    std::string masks;               // folder for NAME.png masks; empty: none
    int jobs = 0;                    // worker threads; 0: one per CPU the process may use
    int64_t maxMemory = 0;           // bytes the workers may hold at once; 0: defaultMemoryBudget()
    int pngLevel = -1;
    bool quiet = false;
    bool timing = false;
};

// Exit codes of a batch.
constexpr int BATCH_ALL_DONE = 0;
constexpr int BATCH_SOME_FAILED = 4; // every input has its record; some are error records

int runBatch(const BatchOptions& options);

// Half of the memory the machine gives this process (see availableMemory).
int64_t defaultMemoryBudget();

} // namespace mvroi
