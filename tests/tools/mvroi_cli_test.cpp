// SPDX-License-Identifier: Apache-2.0
// The mvroi program as users run it: the examples against committed
// summaries and mask digests, and every class of bad input with its message,
// its exit code and no file left behind.
#include "support/hash.h"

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

#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

struct Outcome {
    int code;
    std::string out;
    std::string err;
};

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void spit(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string quoted(const std::string& arg) {
    std::string out = "'";
    for (char ch : arg) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
}

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

bool readPng(const fs::path& path, uint32_t format, Picture* out) {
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

    Outcome runTool(const std::vector<std::string>& args) {
        std::string command = quoted(MVROI_PATH);
        for (const std::string& a : args) command += " " + quoted(a);
        command += " >" + quoted((logs / "out").string()) + " 2>" + quoted((logs / "err").string());
        int status = std::system(command.c_str());
        int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return {code, slurp(logs / "out"), slurp(logs / "err")};
    }

    std::vector<std::string> filesIn(const fs::path& dir) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// ---------------------------------------------------------------- examples

struct Example {
    const char* name;
    uint64_t maskDigest; // FNV-1a of the decoded mask pixels, row by row
};

const Example EXAMPLES[] = {
    {"rotated_part", 0x7bff2a2004c7c35dull},
    {"ring_gauge", 0x37e1f4e04d09a79cull},
    {"outline_keepout", 0xd7df16e7c924a18bull},
};

TEST_F(MvroiCli, ExamplesGiveTheirCommittedSummaryAndMask) {
    for (const Example& e : EXAMPLES) {
        fs::path mask = work / (std::string(e.name) + ".png");
        Outcome r = runTool({std::string(MVROI_EXAMPLES) + "/" + e.name + ".json", "--mask", mask.string()});
        ASSERT_EQ(r.code, 0) << e.name << ": " << r.err;
        EXPECT_EQ(r.err, "");
        Json summary = Json::parse(r.out);
        ASSERT_TRUE(summary["timeMs"].is_number()) << r.out;
        EXPECT_GE(summary["timeMs"].get<double>(), 0.0);
        summary.erase("timeMs");
        Json expected = Json::parse(slurp(fs::path(MVROI_EXPECTED) / (std::string(e.name) + ".json")));
        EXPECT_EQ(summary, expected) << e.name << " printed:\n" << r.out;

        Picture picture;
        ASSERT_TRUE(readPng(mask, PNG_FORMAT_GRAY, &picture)) << e.name;
        EXPECT_EQ(picture.width, 320);
        EXPECT_EQ(picture.height, 240);
        Fnv1a digest;
        digest.bytes(picture.pixels.data(), picture.pixels.size());
        EXPECT_EQ(digest.state, e.maskDigest) << e.name << std::hex << ": 0x" << digest.state;
        int64_t set = 0;
        for (uint8_t v : picture.pixels) {
            set += v == 255;
            ASSERT_TRUE(v == 0 || v == 255);
        }
        EXPECT_EQ(set, summary["pixelsSet"].get<int64_t>());
    }
}

// The overlay is the given picture, tinted exactly where the mask is set
// and with the bounding box outlined; nothing else changes.
TEST_F(MvroiCli, OverlayTintsTheRegionAndOutlinesTheBox) {
    fs::path mask = work / "mask.png", overlay = work / "overlay.png";
    std::string image = std::string(MVROI_EXAMPLES) + "/part.png";
    Outcome r = runTool({std::string(MVROI_EXAMPLES) + "/rotated_part.json", "--mask", mask.string(), "--overlay", image,
                 "--overlay-out", overlay.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    Json box = Json::parse(r.out)["box"];
    Picture m, under, over;
    ASSERT_TRUE(readPng(mask, PNG_FORMAT_GRAY, &m));
    ASSERT_TRUE(readPng(image, PNG_FORMAT_RGB, &under));
    ASSERT_TRUE(readPng(overlay, PNG_FORMAT_RGB, &over));
    ASSERT_EQ(over.pixels.size(), under.pixels.size());
    int minCol = box["minCol"], minRow = box["minRow"], maxCol = box["maxCol"], maxRow = box["maxRow"];
    int64_t tinted = 0, outlined = 0, altered = 0;
    for (int row = 0; row < m.height; ++row)
        for (int col = 0; col < m.width; ++col) {
            size_t k = static_cast<size_t>(row) * static_cast<size_t>(m.width) + static_cast<size_t>(col);
            bool changed = std::memcmp(&over.pixels[k * 3], &under.pixels[k * 3], 3) != 0;
            bool onBox = ((row == minRow || row == maxRow) && col >= minCol && col <= maxCol) ||
                         ((col == minCol || col == maxCol) && row >= minRow && row <= maxRow);
            if (onBox) outlined += changed;
            else if (m.pixels[k] != 0) tinted += changed;
            else altered += changed;
        }
    EXPECT_EQ(altered, 0) << "pixels outside the region and the box must keep the picture";
    EXPECT_GT(tinted, 10000);
    EXPECT_EQ(outlined, 2 * (maxCol - minCol + 1) + 2 * (maxRow - minRow + 1) - 4);
}

TEST_F(MvroiCli, HelpDocumentsInputCarryingAndExitCodes) {
    Outcome r = runTool({"--help"});
    EXPECT_EQ(r.code, 0);
    for (const char* topic : {"--overlay-out", "frames", "sector", "carried exactly", "exit codes"})
        EXPECT_NE(r.out.find(topic), std::string::npos) << topic;
}

// ---------------------------------------------------------------- bad input

std::string inspection(const std::string& frames, const std::string& shapes,
                       const std::string& image = R"({"width": 64, "height": 48})") {
    return R"({"image": )" + image + R"(, "frames": [)" + frames + R"(], "shapes": [)" + shapes + "]}";
}

constexpr const char* DISC = R"({"kind": "circle", "mode": "include", "center": [10, 10], "radius": 5})";

struct BadInput {
    const char* label;
    std::string text;       // the inspection file's content
    int code;
    const char* message;    // expected in the one line on standard error
};

const std::vector<BadInput>& badInputs() {
    static const std::vector<BadInput> cases = {
        {"syntax error", "{\"image\": {\"width\": 64,,\n \"height\": 48}}", 2,
         "in.json: line 1, column 24: malformed JSON: syntax error"},
        {"empty file", "", 2, "in.json: line 1, column 1: malformed JSON"},
        {"truncated", "{\"image\": {\"width\": 64", 2, "malformed JSON"},
        {"number overflow", inspection("", R"({"kind": "circle", "mode": "include", "center": [1e400, 0], "radius": 1})"),
         2, "in.json: line 1, column 114: malformed JSON: number overflow parsing '1e400'"},
        {"duplicate key",
         inspection("", R"({"kind": "circle", "mode": "include", "center": [1, 1], "radius": 1, "radius": 2})"), 2,
         "in.json: /shapes/0/radius: duplicate key"},
        {"not an object", "[1, 2]", 2, "in.json: /: expected an object, found array"},
        {"unknown top-level field", R"({"image": {"width": 4, "height": 4}, "shapes": [], "shape": []})", 2,
         "in.json: /shape: unknown field"},
        {"missing image", R"({"shapes": []})", 2, "in.json: /image: missing"},
        {"missing shapes", R"({"image": {"width": 4, "height": 4}})", 2, "in.json: /shapes: missing array"},
        {"width zero", inspection("", "", R"({"width": 0, "height": 48})"), 2, "in.json: /image/width: out of range"},
        {"height too large", inspection("", "", R"({"width": 64, "height": 40000})"), 2,
         "in.json: /image/height: out of range"},
        {"fractional width", inspection("", "", R"({"width": 6.5, "height": 48})"), 2,
         "in.json: /image/width: expected an integer, found a fraction"},
        {"unknown kind", inspection("", R"({"kind": "square", "mode": "include"})"), 2,
         "in.json: /shapes/0/kind: unknown shape kind \"square\""},
        {"missing kind", inspection("", R"({"mode": "include"})"), 2, "in.json: /shapes/0/kind: missing"},
        {"bad mode", inspection("", R"({"kind": "circle", "mode": "add", "center": [1, 1], "radius": 1})"), 2,
         "in.json: /shapes/0/mode: expected \"include\" or \"exclude\""},
        {"unknown shape frame", inspection("", std::string(DISC) + R"(, {"kind": "circle", "mode": "include", "frame": "nope",
            "center": [1, 1], "radius": 1})"), 2, "in.json: /shapes/1/frame: unknown frame \"nope\""},
        {"unknown parent", inspection(R"({"name": "a", "parent": "b", "origin": [0, 0]})", ""), 2,
         "in.json: /frames/0/parent: unknown frame \"b\""},
        {"frame cycle", inspection(R"({"name": "a", "parent": "b", "origin": [0, 0]},
            {"name": "b", "parent": "a", "origin": [0, 0]})", ""), 2,
         "in.json: /frames/0/parent: frame cycle: a -> b -> a"},
        {"frame is its own parent", inspection(R"({"name": "a", "parent": "a", "origin": [0, 0]})", ""), 2,
         "frame cycle: a -> a"},
        {"duplicate frame", inspection(R"({"name": "a", "origin": [0, 0]}, {"name": "a", "origin": [1, 0]})", ""), 2,
         "in.json: /frames/1/name: duplicate frame name \"a\""},
        {"image redefined", inspection(R"({"name": "image", "origin": [0, 0]})", ""), 2, "/frames/0/name"},
        {"missing origin", inspection(R"({"name": "a"})", ""), 2, "in.json: /frames/0/origin: missing point"},
        {"scale zero", inspection(R"({"name": "a", "origin": [0, 0], "scale": 0})", ""), 2,
         "in.json: /frames/0/scale: scale must be above 0"},
        {"skew right angle", inspection(R"({"name": "a", "origin": [0, 0], "skew": 90})", ""), 2,
         "in.json: /frames/0/skew"},
        {"degenerate frame", inspection(R"({"name": "a", "origin": [0, 0], "scale": 0.0001})", ""), 2,
         "in.json: /frames/0: degenerate frame"},
        {"missing radius", inspection("", R"({"kind": "circle", "mode": "include", "center": [1, 1]})"), 2,
         "in.json: /shapes/0/radius: missing number"},
        {"non-numeric radius",
         inspection("", R"({"kind": "circle", "mode": "include", "center": [1, 1], "radius": "5"})"), 2,
         "in.json: /shapes/0/radius: expected a number, found string"},
        {"negative radius", inspection("", R"({"kind": "circle", "mode": "include", "center": [1, 1], "radius": -2})"),
         2, "in.json: /shapes/0/radius: radius must be at least 0"},
        {"beyond single precision",
         inspection("", R"({"kind": "circle", "mode": "include", "center": [1e39, 1], "radius": 2})"), 2,
         "in.json: /shapes/0/center/0: number out of range of single precision"},
        {"centre not a point", inspection("", R"({"kind": "circle", "mode": "include", "center": [1], "radius": 2})"),
         2, "in.json: /shapes/0/center: expected a point [x, y]"},
        {"misspelt field", inspection("", R"({"kind": "circle", "mode": "include", "center": [1, 1], "raduis": 2})"),
         2, "in.json: /shapes/0/raduis: unknown field"},
        {"polygon too short", inspection("", R"({"kind": "polygon", "mode": "include", "vertices": [[0, 0], [1, 1]]})"),
         2, "in.json: /shapes/0/vertices: a polygon has 3 to 156 vertices, found 2"},
        {"polygon vertex not numeric",
         inspection("", R"({"kind": "polygon", "mode": "include", "vertices": [[0, 0], [true, 1], [2, 2]]})"), 2,
         "in.json: /shapes/0/vertices/1/0: expected a number, found boolean"},
        {"sector radii crossed", inspection("", R"({"kind": "sector", "mode": "include", "center": [1, 1],
            "innerRadius": 5, "outerRadius": 2, "angle1": 0, "angle2": 90})"), 2,
         "in.json: /shapes/0/outerRadius: outerRadius must be at least 5"},
        {"circle through aspect", inspection(R"({"name": "squashed", "origin": [0, 0], "aspect": 1.5})",
            R"({"kind": "circle", "name": "hole", "mode": "exclude", "frame": "squashed", "center": [1, 1], "radius": 2})"),
         3, "in.json: /shapes/0: shape 0 (\"hole\", circle) cannot be carried exactly through frame \"squashed\""},
        {"sector through skew", inspection(R"({"name": "a", "origin": [0, 0]}, {"name": "b", "parent": "a",
            "origin": [0, 0], "skew": 10})", std::string(DISC) + R"(, {"kind": "sector", "mode": "include", "frame": "b",
            "center": [1, 1], "outerRadius": 2, "angle1": 0, "angle2": 90})"), 3,
         "/shapes/1: shape 1 (sector) cannot be carried exactly through frame \"b\""},
    };
    return cases;
}

// Each case also guards a mask that an earlier run left: a failed run must
// neither replace it nor leave a temporary file beside it.
TEST_F(MvroiCli, BadInputIsNamedWithItsPlaceAndLeavesNoFile) {
    for (const BadInput& c : badInputs()) {
        fs::path in = work / "in.json", mask = work / "mask.png";
        spit(in, c.text);
        spit(mask, "earlier");
        Outcome r = runTool({in.string(), "--mask", mask.string()});
        EXPECT_EQ(r.code, c.code) << c.label << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.label;
        EXPECT_EQ(r.err.rfind("mvroi: ", 0), 0u) << c.label << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.label << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.label << ": " << r.err;
        EXPECT_EQ(filesIn(work), (std::vector<std::string>{"in.json", "mask.png"})) << c.label;
        EXPECT_EQ(slurp(mask), "earlier") << c.label;
    }
}

TEST_F(MvroiCli, UnreadableFilesAreNamed) {
    std::string missing = (work / "missing.json").string();
    Outcome r = runTool({missing, "--mask", (work / "m.png").string()});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(missing + ": cannot open"), std::string::npos) << r.err;

    r = runTool({work.string()});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(work.string() + ": cannot"), std::string::npos) << r.err;

    fs::path in = work / "in.json", notPng = work / "picture.png";
    spit(in, inspection("", DISC));
    spit(notPng, "not a picture");
    r = runTool({in.string(), "--overlay", notPng.string(), "--overlay-out", (work / "o.png").string()});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(notPng.string() + ": cannot read as PNG"), std::string::npos) << r.err;
    EXPECT_EQ(filesIn(work), (std::vector<std::string>{"in.json", "picture.png"}));
}

TEST_F(MvroiCli, OverlayOfAnotherSizeIsRefused) {
    fs::path in = work / "in.json";
    spit(in, inspection("", DISC));
    Outcome r = runTool({in.string(), "--mask", (work / "m.png").string(), "--overlay",
                 std::string(MVROI_EXAMPLES) + "/part.png", "--overlay-out", (work / "o.png").string()});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("part.png: picture is 320x240, the inspection's image is 64x48"), std::string::npos) << r.err;
    EXPECT_EQ(filesIn(work), std::vector<std::string>{"in.json"});
}

TEST_F(MvroiCli, UsageErrorsExitWithTwo) {
    fs::path in = work / "in.json";
    spit(in, inspection("", DISC));
    const std::vector<std::pair<std::vector<std::string>, const char*>> cases = {
        {{}, "no inspection file given"},
        {{in.string(), "--overlay", "x.png"}, "--overlay and --overlay-out go together"},
        {{in.string(), "--mask"}, "--mask needs a file name"},
        {{in.string(), "--frobnicate"}, "unknown option --frobnicate"},
        {{in.string(), in.string()}, "more than one inspection file"},
        {{in.string(), "--mask", "a.png", "--overlay", "b.png", "--overlay-out", "a.png"}, "name the same file"},
    };
    for (const auto& c : cases) {
        Outcome r = runTool(c.first);
        EXPECT_EQ(r.code, 2) << c.second;
        EXPECT_NE(r.err.find(c.second), std::string::npos) << r.err;
    }
}

TEST_F(MvroiCli, UnwritableOutputFailsWithOneAndLeavesNothing) {
    fs::path in = work / "in.json";
    spit(in, inspection("", DISC));
    Outcome r = runTool({in.string(), "--mask", (work / "no" / "such" / "m.png").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("cannot create a file in"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(filesIn(work), std::vector<std::string>{"in.json"});
}

// Deep nesting and odd bytes are refused with a message, never a crash.
TEST_F(MvroiCli, HostileFilesAreRefusedCleanly) {
    fs::path in = work / "in.json";
    const std::vector<std::string> texts = {
        std::string(100000, '[') + std::string(100000, ']'),
        std::string("{\"image\": \"\xff\xfe\"}"),
        std::string("{\"image\"\0: 1}", 13),
    };
    for (const std::string& text : texts) {
        spit(in, text);
        Outcome r = runTool({in.string()});
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find("in.json: "), std::string::npos) << r.err;
    }
}

} // namespace
