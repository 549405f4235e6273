// SPDX-License-Identifier: Apache-2.0
// Committing several outputs: when one cannot take its name, the ones
// already placed are put back exactly as they were and no temporary file
// stays behind.
#include "output_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace mvroi;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct MvroiOutput : ::testing::Test {
    fs::path work;
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "mvroi-output-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        work = pattern;
    }
    void TearDown() override { fs::remove_all(work); }

    std::vector<std::string> files() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(work)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Resolves and writes one output, not yet committed.
    void write(const fs::path& path, const std::string& text, std::vector<PendingOutput>* pending) {
        OutputTarget target;
        ByteSink sink;
        std::string error;
        pending->emplace_back();
        ASSERT_TRUE(resolveOutput(path.string(), &target, &error)) << error;
        ASSERT_TRUE(beginOutput(target, &pending->back(), &sink, &error)) << error;
        ASSERT_TRUE(sink.write(text.data(), text.size()));
        ASSERT_TRUE(finishOutput(&pending->back(), sink, false, &error)) << error;
    }
};

TEST_F(MvroiOutput, OutputsTakeTheirNamesTogether) {
    std::ofstream(work / "a.png") << "old a";
    std::vector<PendingOutput> pending;
    write(work / "a.png", "new a", &pending);
    write(work / "b.png", "new b", &pending);
    EXPECT_EQ(slurp(work / "a.png"), "old a") << "nothing is placed before the commit";
    std::string error;
    ASSERT_TRUE(commitOutputs(&pending, &error)) << error;
    EXPECT_EQ(slurp(work / "a.png"), "new a");
    EXPECT_EQ(slurp(work / "b.png"), "new b");
    EXPECT_EQ(files(), (std::vector<std::string>{"a.png", "b.png"}));
}

// The second target turns into a folder after it was checked: the first,
// already swapped into place, gets its old content back.
TEST_F(MvroiOutput, FailedCommitPutsBackWhatWasReplaced) {
    std::ofstream(work / "a.png") << "old a";
    std::ofstream(work / "c.png") << "old c";
    std::vector<PendingOutput> pending;
    write(work / "a.png", "new a", &pending);
    write(work / "c.png", "new c", &pending);
    write(work / "b.png", "new b", &pending);
    fs::create_directory(work / "b.png");
    std::string error;
    EXPECT_FALSE(commitOutputs(&pending, &error));
    EXPECT_NE(error.find("b.png: cannot write"), std::string::npos) << error;
    EXPECT_NE(error.find("no other output was changed"), std::string::npos) << error;
    EXPECT_EQ(slurp(work / "a.png"), "old a");
    EXPECT_EQ(slurp(work / "c.png"), "old c");
    EXPECT_EQ(files(), (std::vector<std::string>{"a.png", "b.png", "c.png"}));
}

} // namespace
