// SPDX-License-Identifier: Apache-2.0
// The mvroi program as users run it: the examples against committed
// summaries and mask digests, and every class of bad input with its message,
// its exit code and no file left behind.
#include "mvroi_run.h"

#include "support/hash.h"

#include "mvsupport.h"

#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

namespace {

using namespace mvroi_test;

// ---------------------------------------------------------------- examples

struct Example {
    // The stem shared by the inspection file in MVROI_EXAMPLES and the summary in MVROI_EXPECTED;
    // both are this name with ".json" added, so the two folders must keep matching names.
    const char* name;
    uint64_t maskDigest; // FNV-1a of the decoded mask pixels, row by row
};

// Expected digests change whenever a drawn pixel changes. A mismatch prints the digest that was
// found in hex, ready to compare with the entry here.
const Example EXAMPLES[] = {
    {"rotated_part", 0x7bff2a2004c7c35dull},
    {"ring_gauge", 0x37e1f4e04d09a79cull},
    {"outline_keepout", 0xd7df16e7c924a18bull},
};

// Runs each example once and checks it three ways: the summary as parsed JSON, so spacing does not
// matter; the decoded mask by digest, so PNG compression does not matter; and the two against each
// other through the pixel count.
TEST_F(MvroiCli, ExamplesGiveTheirCommittedSummaryAndMask) {
    for (const Example& e : EXAMPLES) {
        fs::path mask = work / (std::string(e.name) + ".png");
        Outcome r = runTool({std::string(MVROI_EXAMPLES) + "/" + e.name + ".json", "--mask", mask.string()});
        // Stops here on failure, because the parsing below would otherwise work on output that is
        // not a summary.
        ASSERT_EQ(r.code, 0) << e.name << ": " << r.err;
        EXPECT_EQ(r.err, "");
        Json summary = Json::parse(r.out);
        Json expected = Json::parse(slurp(fs::path(MVROI_EXPECTED) / (std::string(e.name) + ".json")));
        EXPECT_EQ(summary, expected) << e.name << " printed:\n" << r.out;

        // Reading as 8-bit grey gives one byte per pixel, which both the digest and the count
        // below rely on.
        Picture picture;
        ASSERT_TRUE(readPng(mask, PNG_FORMAT_GRAY, &picture)) << e.name;
        EXPECT_EQ(picture.width, 320);
        EXPECT_EQ(picture.height, 240);
        Fnv1a digest;
        digest.bytes(picture.pixels.data(), picture.pixels.size());
        EXPECT_EQ(digest.state, e.maskDigest) << e.name << std::hex << ": 0x" << digest.state;
        int64_t set = 0;
        // The mask is strictly two-valued. A single in-between grey ends the test, so the count of
        // 255s is the whole region.
        for (uint8_t v : picture.pixels) {
            set += v == 255;
            ASSERT_TRUE(v == 0 || v == 255);
        }
        // Ties the summary to the file: the number the tool reports must be the number of pixels
        // it wrote, not merely the committed one.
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
    // The summary goes to standard output even though two files were written, so the box can be
    // taken from the same run that drew the overlay.
    Json box = Json::parse(r.out)["box"];
    Picture m, under, over;
    ASSERT_TRUE(readPng(mask, PNG_FORMAT_GRAY, &m));
    ASSERT_TRUE(readPng(image, PNG_FORMAT_RGB, &under));
    ASSERT_TRUE(readPng(overlay, PNG_FORMAT_RGB, &over));
    // Equal sizes let one index serve both pictures in the loop below.
    ASSERT_EQ(over.pixels.size(), under.pixels.size());
    // All four bounds are inclusive: a box from column 10 to column 19 is ten pixels wide. The
    // comparisons and the perimeter sum below depend on that.
    int minCol = box["minCol"], minRow = box["minRow"], maxCol = box["maxCol"], maxRow = box["maxRow"];
    int64_t tinted = 0, outlined = 0, altered = 0;
    for (int row = 0; row < m.height; ++row)
        for (int col = 0; col < m.width; ++col) {
            // Row-major pixel index. Row 2, column 5 of a picture 320 wide is pixel 645; its RGB
            // bytes start at 1935, hence the factor 3 below, while the mask uses the index as it
            // is.
            size_t k = static_cast<size_t>(row) * static_cast<size_t>(m.width) + static_cast<size_t>(col);
            bool changed = std::memcmp(&over.pixels[k * 3], &under.pixels[k * 3], 3) != 0;
            // True on the one-pixel frame of the box: its top and bottom rows between the side
            // columns, and its side columns between those rows.
            bool onBox = ((row == minRow || row == maxRow) && col >= minCol && col <= maxCol) ||
                         ((col == minCol || col == maxCol) && row >= minRow && row <= maxRow);
            // The box is tested first because its outline can run over set mask pixels; those
            // count as outline, not as tint.
            if (onBox) outlined += changed;
            else if (m.pixels[k] != 0) tinted += changed;
            else altered += changed;
        }
    EXPECT_EQ(altered, 0) << "pixels outside the region and the box must keep the picture";
    // A floor and not an exact count: a set pixel is counted here when its colour really differs
    // from the picture and it is not on the outline.
    EXPECT_GT(tinted, 10000);
    // The perimeter with inclusive bounds, less the four corners that rows and columns both count.
    // A box 10 wide and 5 high gives 20 + 10 - 4 = 26. Equality means that every outline pixel
    // differs from the picture beneath it.
    EXPECT_EQ(outlined, 2 * (maxCol - minCol + 1) + 2 * (maxRow - minRow + 1) - 4);
}

// Looks for a few key phrases on standard output, so the help text can be reworded around them.
// Help that was asked for counts as success.
TEST_F(MvroiCli, HelpDocumentsInputCarryingAndExitCodes) {
    Outcome r = runTool({"--help"});
    EXPECT_EQ(r.code, 0);
    for (const char* topic : {"--overlay-out", "frames", "sector", "carried exactly", "exit codes"})
        EXPECT_NE(r.out.find(topic), std::string::npos) << topic;
}

// ---------------------------------------------------------------- bad input

struct BadInput {
    // Names the case in failure messages; the tool never sees it.
    const char* label;
    std::string text;       // the inspection file's content
    // 2 when the file itself is at fault, 3 when it is well formed but a shape cannot be carried
    // exactly through its frame.
    int code;
    // Matched as a substring, so an entry may leave out the start or the end of the line it
    // expects.
    const char* message;    // expected in the one line on standard error
};

// The table of refused documents, built on the first call. Most entries come from inspection(),
// which takes the frames, the shapes and optionally the image object, so an entry spells out
// little more than the part that is wrong.
const std::vector<BadInput>& badInputs() {
    // Malformed JSON is placed by line and column, both counted from 1: in the first entry column
    // 24 is the second comma. Faults of content are placed by JSON pointer instead, with indices
    // from 0: DISC put in front of a bad shape moves it to /shapes/1.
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
        // Integers beyond 64 bits arrive as floating point, beyond 2^63 as unsigned.
        {"width beyond 64 bits", inspection("", "", R"({"width": 100000000000000000000000, "height": 48})"), 2,
         "in.json: /image/width: out of range 1..32768"},
        {"width beyond int64", inspection("", "", R"({"width": 18446744073709551615, "height": 48})"), 2,
         "in.json: /image/width: out of range 1..32768: 18446744073709551615"},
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
        // Shapes the library would draw as nothing: window bounds beyond int32, radiusX from 2^24.
        {"polygon beyond int32", inspection("", R"({"kind": "polygon", "mode": "include",
            "vertices": [[-3e9, -3e9], [3e9, -3e9], [3e9, 3e9], [-3e9, 3e9]]})"), 2,
         "in.json: /shapes/0: shape 0 (polygon): vertex 0 lies beyond the library's drawing range"},
        {"circle beyond int32", inspection("", R"({"kind": "circle", "mode": "include", "center": [10, 10], "radius": 3e9})"),
         2, "in.json: /shapes/0: shape 0 (circle): radius 3e+09 reaches beyond the library's drawing range"},
        {"ellipse radiusX 2e7", inspection("", R"({"kind": "ellipse", "mode": "include", "center": [10, 10],
            "radiusX": 2e7, "radiusY": 5})"), 2,
         "in.json: /shapes/0: shape 0 (ellipse): radiusX 2e+07 is not below the library's limit 16777216"},
        {"ellipse radiusX 2e7 through an identity frame", inspection(R"({"name": "same", "origin": [0, 0]})",
            R"({"kind": "ellipse", "mode": "include", "frame": "same", "center": [10, 10], "radiusX": 2e7, "radiusY": 5})"),
         2, "shape 0 (ellipse): radiusX 2e+07 is not below the library's limit 16777216 once carried to the image "
            "through frame \"same\""},
        {"rect corners beyond int32", inspection("", R"({"kind": "rect", "mode": "include", "center": [10, 10],
            "width": 5e9, "height": 4})"), 2, "shape 0 (rect): its corners lie beyond the library's drawing range"},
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
    // Both files are written afresh for every case, so one that damages the mask cannot affect the
    // next.
    for (const BadInput& c : badInputs()) {
        fs::path in = work / "in.json", mask = work / "mask.png";
        spit(in, c.text);
        spit(mask, "earlier");
        Outcome r = runTool({in.string(), "--mask", mask.string()});
        EXPECT_EQ(r.code, c.code) << c.label << ": " << r.err;
        // Nothing may reach standard output on failure, so a caller that pipes the summary onward
        // never gets a partial one.
        EXPECT_EQ(r.out, "") << c.label;
        // Searching backwards from position 0 can match at the very start alone, which makes this
        // a test for the prefix.
        EXPECT_EQ(r.err.rfind("mvroi: ", 0), 0u) << c.label << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.label << ": " << r.err;
        // Exactly one newline keeps the message to a single line, even when the input it complains
        // about spans several.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.label << ": " << r.err;
        // Comparing the complete listing catches a leftover file under whatever name it might
        // have.
        EXPECT_EQ(filesIn(work), (std::vector<std::string>{"in.json", "mask.png"})) << c.label;
        EXPECT_EQ(slurp(mask), "earlier") << c.label;
    }
}

// Three kinds of unreadable input: a path that does not exist, a directory, and a file that is not
// a PNG. Each must exit with 2 and put the path in the message.
TEST_F(MvroiCli, UnreadableFilesAreNamed) {
    std::string missing = (work / "missing.json").string();
    Outcome r = runTool({missing, "--mask", (work / "m.png").string()});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(missing + ": cannot open"), std::string::npos) << r.err;

    // A directory given as the inspection file. The text after "cannot" is left open, so either a
    // failed open or a failed read satisfies it.
    r = runTool({work.string()});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(work.string() + ": cannot"), std::string::npos) << r.err;

    // The inspection is valid here, so the failure can come from the overlay picture alone.
    fs::path in = work / "in.json", notPng = work / "picture.png";
    spit(in, inspection("", DISC));
    spit(notPng, "not a picture");
    r = runTool({in.string(), "--overlay", notPng.string(), "--overlay-out", (work / "o.png").string()});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(notPng.string() + ": cannot read as PNG"), std::string::npos) << r.err;
    EXPECT_EQ(filesIn(work), (std::vector<std::string>{"in.json", "picture.png"}));
}

// The inspection is 64x48 and the picture 320x240. The overlay must match the image pixel for
// pixel, so the tool refuses it and does not scale.
TEST_F(MvroiCli, OverlayOfAnotherSizeIsRefused) {
    fs::path in = work / "in.json";
    spit(in, inspection("", DISC));
    Outcome r = runTool({in.string(), "--mask", (work / "m.png").string(), "--overlay",
                 std::string(MVROI_EXAMPLES) + "/part.png", "--overlay-out", (work / "o.png").string()});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("part.png: picture is 320x240, the inspection's image is 64x48"), std::string::npos) << r.err;
    // The mask was asked for too and is valid by itself, yet it must be absent: one refused input
    // means no output at all.
    EXPECT_EQ(filesIn(work), std::vector<std::string>{"in.json"});
}

TEST_F(MvroiCli, UsageErrorsExitWithTwo) {
    fs::path in = work / "in.json";
    spit(in, inspection("", DISC));
    // Each argument list is paired with the message it must produce. The test creates none of the
    // .png names, so these faults must be reported from the command line itself, ahead of any
    // complaint about a missing picture.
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

// The folders on the way to the output do not exist and the tool must not create them. Exit code 1
// marks trouble with output, as opposed to 2 for bad input or usage.
TEST_F(MvroiCli, UnwritableOutputFailsWithOneAndLeavesNothing) {
    fs::path in = work / "in.json";
    spit(in, inspection("", DISC));
    Outcome r = runTool({in.string(), "--mask", (work / "no" / "such" / "m.png").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("cannot create a file in"), std::string::npos) << r.err;
    // The summary is held back as well, so its presence on standard output means that the files
    // were written.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(filesIn(work), std::vector<std::string>{"in.json"});
}

// Deep nesting and odd bytes are refused with a message, never a crash.
TEST_F(MvroiCli, HostileFilesAreRefusedCleanly) {
    fs::path in = work / "in.json";
    // Nesting 100000 deep, bytes that are not valid UTF-8, and a NUL inside the text. The last one
    // passes its length of 13 explicitly, because a string built from a plain literal would end at
    // the NUL.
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

// ---------------------------------------------------------------- summary

TEST_F(MvroiCli, SummaryIsTheSameEveryRunAndTimingIsAskedFor) {
    // Results must be reproducible byte for byte, and elapsed time is not, so it appears when
    // --timing is given and is missing otherwise.
    std::string example = std::string(MVROI_EXAMPLES) + "/rotated_part.json";
    Outcome first = runTool({example}), second = runTool({example});
    ASSERT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(first.out, second.out);
    EXPECT_EQ(first.out.find("timeMs"), std::string::npos);
    Outcome timed = runTool({"--timing", example});
    Json summary = Json::parse(timed.out);
    // Checked before the value is read as a double, since that conversion throws on a value that
    // is not a number.
    ASSERT_TRUE(summary["timeMs"].is_number()) << timed.out;
    EXPECT_GE(summary["timeMs"].get<double>(), 0.0);
    // With the one extra field removed the summaries must be equal, so --timing adds a field and
    // changes nothing else.
    summary.erase("timeMs");
    EXPECT_EQ(summary, Json::parse(first.out));
}

// The box starts reset (minimum above maximum); when no shape folded a
// window into it the summary says so instead of printing the reset values.
TEST_F(MvroiCli, BoxIsNullWhenNothingWasDrawn) {
    fs::path in = work / "in.json";
    // An empty list of shapes is valid input and succeeds, whereas a missing list is an error in
    // the table of bad input.
    spit(in, inspection("", ""));
    Outcome r = runTool({in.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    Json summary = Json::parse(r.out);
    EXPECT_TRUE(summary["box"].is_null()) << r.out;
    EXPECT_EQ(summary["pixelsSet"], 0);
}

// ---------------------------------------------------------------- command line

TEST_F(MvroiCli, CommandLineConventions) {
    // The first run is the reference. Other spellings of the same request must then give the same
    // summary and, where it is compared, the same mask.
    fs::path in = work / "in.json", mask = work / "m.png";
    spit(in, inspection("", DISC));
    Outcome plain = runTool({in.string(), "--mask", mask.string()});
    ASSERT_EQ(plain.code, 0) << plain.err;
    // Kept in memory because the next run writes to the same path.
    std::string maskBytes = slurp(mask);

    // The joined form of an option with its value, and "--" to end the options; what follows it is
    // taken as a file name.
    Outcome r = runTool({"--mask=" + mask.string(), "--", in.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(slurp(mask), maskBytes);

    // The second argument of runTool is the file connected to the tool's standard input. The
    // summary must not depend on whether the inspection came by name or by stream.
    r = runTool({"-", "--mask", mask.string()}, in.string()); // the inspection on standard input
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, plain.out);

    // The tool's version, and the library's, in a single run and a batch alike.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"}, {"batch", "--version"}, {"-V"}}) {
        r = runTool(args);
        EXPECT_EQ(r.code, 0) << r.err;
        // Header and library are reported on separate lines, and both must show the version this
        // test was compiled with.
        EXPECT_EQ(r.out, std::string("mvroi ") + MVSUPPORT_VERSION_STRING + "\nmvsupport header " +
                             MVSUPPORT_VERSION_STRING + "\nmvsupport library " + MVSUPPORT_VERSION_STRING + "\n");
    }

    // 12 is well formed but above the top level 9, so the range is checked and not just the
    // digits.
    r = runTool({in.string(), "--png-level=12"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("--png-level takes a whole number from 0 to 9"), std::string::npos) << r.err;
    // An empty name after "=" is treated like a missing one and gives the same message as "--mask"
    // at the end of the line.
    r = runTool({in.string(), "--mask="});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("--mask needs a file name"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------- output files

struct OutputCase : MvroiCli {
    // A valid inspection, written anew for each test, so that a failure in these tests comes from
    // the output side.
    fs::path in;
    void SetUp() override {
        // Must come first: the path and the file below are built in the folder that belongs to the
        // base fixture.
        MvroiCli::SetUp();
        in = work / "in.json";
        spit(in, inspection("", DISC));
    }
    // The PNG a plain run writes, for comparison.
    std::string expectedMask() {
        // Written to the log folder and not to the work folder, so the tests that list the work
        // folder do not find it there.
        fs::path plain = logs / "plain.png";
        EXPECT_EQ(runTool({in.string(), "--mask", plain.string()}).code, 0);
        return slurp(plain);
    }
};

TEST_F(OutputCase, SymlinkedFileIsWrittenAndTheLinkKept) {
    fs::path real = work / "real.png", link = work / "link.png";
    spit(real, "earlier");
    // A relative target is resolved from the link's own folder, so this leads to work/real.png
    // whatever the current directory is.
    fs::create_symlink("real.png", link);
    Outcome r = runTool({in.string(), "--mask", link.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    // Renaming a finished file onto the link's own name would replace the link. The tool has to
    // follow it and update the file it leads to.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(slurp(real), expectedMask());
    EXPECT_EQ(filesIn(work), (std::vector<std::string>{"in.json", "link.png", "real.png"}));
}

TEST_F(OutputCase, ExistingFileKeepsItsMode) {
    fs::path mask = work / "m.png";
    spit(mask, "earlier");
    // Set explicitly, because the mode a new file gets depends on the umask. A replacement file
    // that did not copy the old mode would show up here.
    ASSERT_EQ(chmod(mask.c_str(), 0640), 0);
    ASSERT_EQ(runTool({in.string(), "--mask", mask.string()}).code, 0);
    struct stat info;
    ASSERT_EQ(stat(mask.c_str(), &info), 0);
    // Drops the file type bits from st_mode, leaving the permissions with the set-id and sticky
    // bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(slurp(mask), expectedMask());
}

TEST_F(OutputCase, FifoIsWrittenInPlace) {
    fs::path fifo = work / "m.png";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    // Opening a FIFO for writing blocks until someone reads, so the reader has to be running
    // before the tool starts. It finishes when the tool closes its end.
    std::thread reader([&] { received = slurp(fifo); });
    Outcome r = runTool({in.string(), "--mask", fifo.string()});
    // Joining comes before the string is used, since the thread writes to it until then.
    reader.join();
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(received, expectedMask());
    struct stat info;
    // Looks at the name itself without following links; a rename into place would have left a
    // regular file here.
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// A device is written, never replaced by a regular file (also as root).
TEST_F(OutputCase, DevicesAreWrittenNotReplaced) {
    Outcome r = runTool({in.string(), "--mask", "/dev/null"});
    EXPECT_EQ(r.code, 0) << r.err;
    // Writes to /dev/full fail with "no space left", which gives a write error without filling a
    // disk.
    r = runTool({in.string(), "--mask", "/dev/full"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("/dev/full: cannot write: No space left on device"), std::string::npos) << r.err;
    // Checked after both runs, so that the successful write and the failed one are each shown to
    // leave the device node in place.
    for (const char* device : {"/dev/null", "/dev/full"}) {
        struct stat info;
        ASSERT_EQ(lstat(device, &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode)) << device;
    }
}

TEST_F(OutputCase, MaskOnStandardOutputSendsTheSummaryToStandardError) {
    Outcome r = runTool({in.string(), "--mask", "-"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Compared byte for byte: a single line of summary mixed into the stream would spoil the PNG.
    EXPECT_EQ(r.out, expectedMask());
    // Standard error must parse as one JSON document, so it holds the summary and nothing else.
    // The count must match a run that writes no mask.
    EXPECT_EQ(Json::parse(r.err)["pixelsSet"], Json::parse(runTool({in.string()}).out)["pixelsSet"]);
}

TEST_F(OutputCase, DirectoriesAndUnwritableFoldersAreRefused) {
    fs::create_directories(work / "folder");
    Outcome r = runTool({in.string(), "--mask", (work / "folder").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("folder: cannot write: Is a directory"), std::string::npos) << r.err;
    // /proc refuses new files even to root; a mode-0555 folder refuses them to others.
    fs::path locked = work / "locked";
    fs::create_directories(locked);
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    for (const fs::path& folder : {fs::path("/proc"), locked}) {
        // Root ignores permission bits, so the locked folder would accept the file; /proc is still
        // tested in that case.
        if (folder == locked && geteuid() == 0) continue;
        r = runTool({in.string(), "--mask", (folder / "m.png").string()});
        EXPECT_EQ(r.code, 1) << folder;
        EXPECT_NE(r.err.find("cannot create a file in " + folder.string()), std::string::npos) << r.err;
    }
    // The loop uses EXPECT and not ASSERT, so a failure there still gets here and the folder
    // becomes writable again.
    chmod(locked.c_str(), 0755);
}

// Names that differ as strings but lead to one file.
TEST_F(OutputCase, OutputsNamingOneFileAreRefused) {
    fs::create_directories(work / "o");
    // The link points to a.png, which does not exist yet. The tool must therefore recognise the
    // shared target from the names and the link, not by comparing two existing files.
    fs::create_symlink("a.png", work / "o" / "b.png");
    std::string image = std::string(MVROI_EXAMPLES) + "/part.png";
    for (const char* other : {"o/./a.png", "o//a.png", "o/b.png"}) {
        // The picture is 320x240 and the inspection 64x48, so this run has a second fault.
        // Expecting the message about names fixes the order: outputs are compared before picture
        // sizes.
        Outcome r = runTool({in.string(), "--mask", (work / "o/a.png").string(), "--overlay", image, "--overlay-out",
                             (work / other).string()});
        EXPECT_EQ(r.code, 2) << other;
        EXPECT_NE(r.err.find("name the same file"), std::string::npos) << other << ": " << r.err;
    }
}

// Nothing is renamed into place before everything else succeeded: a full
// standard output, or a second output that cannot be written, leaves the
// first output's old file as it was.
TEST_F(OutputCase, FailedRunsReplaceNoOutput) {
    fs::path mask = work / "m.png";
    spit(mask, "earlier");
    // The third argument connects standard output to /dev/full, so the mask can be produced but
    // the summary cannot be delivered.
    Outcome r = runTool({in.string(), "--mask", mask.string()}, "/dev/null", "/dev/full");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("standard output: cannot write"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(mask), "earlier");

    // A directory sits where the overlay should go, so the second output fails after the mask has
    // been asked for.
    fs::create_directories(work / "taken");
    fs::path big = work / "big.json";
    // Sized to match part.png; with the default size the run would stop at the size check with
    // code 2 and never get as far as writing.
    spit(big, inspection("", DISC, R"({"width": 320, "height": 240})"));
    r = runTool({big.string(), "--mask", mask.string(), "--overlay", std::string(MVROI_EXAMPLES) + "/part.png",
                 "--overlay-out", (work / "taken").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(slurp(mask), "earlier");
    EXPECT_EQ(filesIn(work), (std::vector<std::string>{"big.json", "in.json", "m.png", "taken"}));
}

// ---------------------------------------------------------------- hostile inputs

std::string bigEndian(uint32_t v) {
    // PNG stores its integers with the high byte first. 32768 is 0x8000 and becomes the bytes 00
    // 00 80 00.
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
    return out;
}

std::string pngChunk(const std::string& type, const std::string& data) {
    // The checksum covers type and data but not the length, and the length counts the data alone.
    // An empty chunk is therefore 12 bytes: length 0, type and checksum.
    std::string body = type + data;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return bigEndian(static_cast<uint32_t>(data.size())) + body + bigEndian(static_cast<uint32_t>(crc));
}

// A PNG of a few dozen bytes whose header claims a size: IHDR, then the
// start of picture data that would never decode to it.
std::string pngHeader(uint32_t width, uint32_t height) {
    // The signature, then three chunks with correct checksums, so that the claimed size is what
    // stands out. The five bytes after width and height are given with their length because they
    // contain NULs.
    return "\x89PNG\r\n\x1a\n" +
           pngChunk("IHDR", bigEndian(width) + bigEndian(height) + std::string("\x08\x02\x00\x00\x00", 5)) +
           pngChunk("IDAT", std::string(16, '\0')) + pngChunk("IEND", "");
}

// The overlay's size is compared from its header, before the picture's
// 3 GiB are allocated (the tool runs here under a 1 GiB address limit).
TEST_F(MvroiCli, HugeOverlayHeaderIsRefusedBeforeAllocating) {
    fs::path in = work / "in.json", picture = work / "huge.png";
    spit(in, inspection("", DISC));
    // 32768 is the largest side an inspection may have, so the picture is refused for not matching
    // and not for being out of range. At three bytes a pixel it would need 32768 * 32768 * 3
    // bytes, which is 3 GiB.
    spit(picture, pngHeader(32768, 32768));
    // Has to be set before runTool, which starts the tool under the limit.
    limitAddressSpace = true;
    Outcome r = runTool({in.string(), "--overlay", picture.string(), "--overlay-out", (work / "o.png").string()});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("huge.png: picture is 32768x32768, the inspection's image is 64x48"), std::string::npos)
        << r.err;
}

// An endless input stops at the size limit instead of filling memory.
TEST_F(MvroiCli, EndlessInputStopsAtTheLimit) {
    limitAddressSpace = true;
    // /dev/zero never reports an end, so the tool must count what it reads; a size asked for
    // beforehand would not reveal the problem.
    Outcome r = runTool({"/dev/zero"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("/dev/zero: larger than 64 MiB"), std::string::npos) << r.err;
}

} // namespace

namespace {

// ---------------------------------------------------------------- hostile JSON

// Nesting deeper than 64 levels is refused where it opens, with its place
// and pointer, before memory is spent on it; a NUL byte is named as such.
TEST_F(MvroiCli, DeepNestingAndNulBytesAreNamed) {
    fs::path in = work / "in.json";
    // 4 MiB of opening brackets, far past the limit, so that memory growing with the input would
    // show in the peak.
    spit(in, std::string(4 << 20, '['));
    long peak = 0;
    Outcome r = runMeasured({in.string()}, &peak);
    EXPECT_EQ(r.code, 2);
    std::string pointer;
    // Each bracket opens element 0 of the one before. The first is the root with an empty pointer,
    // so the 65th, in column 65, has 64 steps.
    for (int k = 0; k < 64; ++k) pointer += "/0";
    EXPECT_NE(r.err.find("in.json: line 1, column 65: " + pointer + ": nested deeper than 64 levels"),
              std::string::npos) << r.err;
    if (PEAK_SIZE_IS_THE_TOOLS) {
        // The peak is in KiB, so the bound is 32 MiB.
        EXPECT_LT(peak, 32 << 10) << "KiB for 4 MiB of [";
    }

    // Objects count as levels too. The two open objects leave room for 62 brackets; these start in
    // column 34, so the 63rd, in column 96, is refused, and its pointer has 62 steps after
    // /image/height.
    spit(in, R"({"image": {"width": 3, "height": )" + std::string(80, '[') + "\n");
    r = runTool({in.string()});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("in.json: line 1, column 96: /image/height" + pointer.substr(0, 2 * 62) + ": nested deeper"),
              std::string::npos) << r.err;

    // The eight characters before the NUL put it in column 9.
    spit(in, std::string("{\"image\"\0: 1}", 13));
    r = runTool({in.string()});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("in.json: line 1, column 9: malformed JSON: a NUL byte"), std::string::npos) << r.err;
}

// However a document is built, reading it takes at most 40 times its size
// (empty objects in an array, the worst, take about 34).
TEST_F(MvroiCli, BroadDocumentsStayWithinTheirMemoryBound) {
    if (!PEAK_SIZE_IS_THE_TOOLS) GTEST_SKIP() << "a sanitizer's shadow memory counts in the resident size";
    const size_t size = 4 << 20;
    const std::pair<const char*, std::string> elements[] = {
        {"empty objects", "{},"}, {"empty arrays", "[],"}, {"empty strings", "\"\","}, {"zeros", "0,"},
    };
    fs::path in = work / "in.json";
    long base = 0;
    // The smallest array gives the size of the tool itself, which is subtracted below so that the
    // bound applies to what the document adds.
    spit(in, "[]");
    runMeasured({in.string()}, &base);
    for (const auto& [what, element] : elements) {
        std::string text = "[";
        while (text.size() < size) text += element;
        // Turns the last comma into the closing bracket, making the text valid JSON.
        text.back() = ']';
        spit(in, text);
        long peak = 0;
        Outcome r = runMeasured({in.string()}, &peak);
        // The document parses but is an array where an object is expected, so it is refused after
        // being read in full, which is what the measurement needs.
        EXPECT_EQ(r.code, 2) << r.err;
        // Shifting by 10 turns KiB into bytes. For 4 MiB of text the bound is 160 MiB.
        EXPECT_LE(static_cast<size_t>(peak - base) << 10, 40 * size) << what << ": " << (peak - base) << " KiB";
    }
}

} // namespace
