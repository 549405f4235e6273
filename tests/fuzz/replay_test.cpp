// SPDX-License-Identifier: Apache-2.0
// Replays a fuzz target's seed corpus and every input that ever failed
// (fuzz/regressions/<target>/) through the target's entry function, in the
// ordinary build without libFuzzer. A broken property aborts the run and
// names the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputsUnder(const fs::path& dir) {
    std::vector<fs::path> files;
    if (!fs::is_directory(dir)) return files;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

size_t replayAll(const fs::path& dir) {
    std::vector<fs::path> files = inputsUnder(dir);
    for (const fs::path& f : files) {
        std::ifstream s(f, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(s)), std::istreambuf_iterator<char>());
        std::string name = f.string();
        gFuzzInputName = name.c_str();
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        gFuzzInputName = nullptr;
    }
    return files.size();
}

const fs::path kFuzzDir = FUZZ_DIR;

TEST(FuzzReplay, SeedCorpus) {
    EXPECT_GT(replayAll(kFuzzDir / "corpus" / FUZZ_TARGET_NAME), 0u) << "no seeds for " FUZZ_TARGET_NAME;
}

TEST(FuzzReplay, Regressions) {
    replayAll(kFuzzDir / "regressions" / FUZZ_TARGET_NAME);
}

TEST(FuzzReplay, EmptyAndTinyInputs) {
    for (size_t n = 0; n <= 8; ++n) {
        std::vector<uint8_t> zeros(n, 0), ones(n, 0xFF);
        LLVMFuzzerTestOneInput(zeros.data(), zeros.size());
        LLVMFuzzerTestOneInput(ones.data(), ones.size());
    }
}

}  // namespace
