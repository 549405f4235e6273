// SPDX-License-Identifier: Apache-2.0
// Running the mvroi program as users do, for the tests: a fresh folder per
// test, the tool's exit code, standard output and standard error, and the
// PNGs it writes decoded.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mvroi_test {

namespace fs = std::filesystem;

// Sanitizers reserve terabytes of shadow memory: no address-space limit under them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool ADDRESS_LIMIT_WORKS = false;
#else
constexpr bool ADDRESS_LIMIT_WORKS = true;
#endif
// Resident sizes are the tool's own only without a sanitizer's shadow memory.
constexpr bool PEAK_SIZE_IS_THE_TOOLS = ADDRESS_LIMIT_WORKS;
using Json = nlohmann::json;

struct Outcome {
    int code;
    std::string out;
    std::string err;
};

inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void spit(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string quoted(const std::string& arg) {
    std::string out = "'";
    for (char ch : arg) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
}

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

inline bool readPng(const fs::path& path, uint32_t format, Picture* out) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = format;
    out->width = static_cast<int>(image.width);
    out->height = static_cast<int>(image.height);
    out->pixels.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, out->pixels.data(), 0, nullptr) != 0;
}

class MvroiCli : public ::testing::Test {
protected:
    fs::path work, logs;
    bool limitAddressSpace = false; // run the tool under a 1 GiB address-space limit
    std::string wrapper;            // a command the tool runs under, e.g. "timeout 20"

    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "mvroi-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        fs::path root = pattern;
        work = root / "work";
        logs = root / "logs";
        fs::create_directories(work);
        fs::create_directories(logs);
    }
    void TearDown() override { fs::remove_all(work.parent_path()); }

    // Runs mvroi with args; standard input from input (default: nothing),
    // standard output to output (default: captured in Outcome::out).
    Outcome runTool(const std::vector<std::string>& args, const std::string& input = "/dev/null",
                    const std::string& output = "") {
        std::string command = (limitAddressSpace && ADDRESS_LIMIT_WORKS ? "ulimit -v 1048576; " : "") + wrapper +
                              (wrapper.empty() ? "" : " ") + quoted(MVROI_PATH);
        for (const std::string& a : args) command += " " + quoted(a);
        command += " <" + quoted(input) + " >" + quoted(output.empty() ? (logs / "out").string() : output);
        command += " 2>" + quoted((logs / "err").string());
        int status = std::system(command.c_str());
        int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return {code, slurp(logs / "out"), slurp(logs / "err")};
    }

    // runTool in a child process of its own, with the peak resident size of
    // the tool (the largest of that child's children) in *peakKiB.
    Outcome runMeasured(const std::vector<std::string>& args, long* peakKiB, const std::string& input = "/dev/null") {
        int report[2];
        EXPECT_EQ(pipe(report), 0);
        pid_t child = fork();
        if (child == 0) {
            close(report[0]);
            Outcome r = runTool(args, input);
            rusage usage{};
            getrusage(RUSAGE_CHILDREN, &usage);
            long numbers[2] = {r.code, usage.ru_maxrss};
            ssize_t put = write(report[1], numbers, sizeof numbers);
            _exit(put == sizeof numbers ? 0 : 1);
        }
        close(report[1]);
        long numbers[2] = {-1, -1};
        EXPECT_EQ(read(report[0], numbers, sizeof numbers), static_cast<ssize_t>(sizeof numbers));
        close(report[0]);
        waitpid(child, nullptr, 0);
        *peakKiB = numbers[1];
        return {static_cast<int>(numbers[0]), slurp(logs / "out"), slurp(logs / "err")};
    }

    std::vector<std::string> filesIn(const fs::path& dir) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// An inspection file's text from its parts.
inline std::string inspection(const std::string& frames, const std::string& shapes,
                              const std::string& image = R"({"width": 64, "height": 48})") {
    return R"({"image": )" + image + R"(, "frames": [)" + frames + R"(], "shapes": [)" + shapes + "]}";
}

constexpr const char* DISC = R"({"kind": "circle", "mode": "include", "center": [10, 10], "radius": 5})";

} // namespace mvroi_test
