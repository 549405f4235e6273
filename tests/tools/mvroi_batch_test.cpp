// SPDX-License-Identifier: Apache-2.0
// mvroi batch as users run it: the records equal single runs of the same
// inspections, the stream is the same for any number of workers, bad
// inputs get error records in their place while the rest go on, and the
// RLE in each record decodes to the mask a single run writes.
#include "mvroi_run.h"

#include <pty.h>
#include <csignal>
#include <unistd.h>

namespace {

using namespace mvroi_test;

// pycocotools' compressed counts back to a row-major mask of 0 and 255.
std::vector<uint8_t> decodeRle(const Json& rle) {
    int height = rle["size"][0], width = rle["size"][1];
    std::string text = rle["counts"];
    std::vector<int64_t> counts;
    for (size_t p = 0; p < text.size();) {
        int64_t x = 0;
        int shift = 0;
        for (bool more = true; more; shift += 5) {
            int64_t c = text[p++] - 48;
            x |= (c & 0x1f) << shift;
            more = (c & 0x20) != 0;
            if (!more && (c & 0x10) != 0) x |= -(int64_t{1} << (shift + 5));
        }
        if (counts.size() > 2) x += counts[counts.size() - 2];
        counts.push_back(x);
    }
    std::vector<uint8_t> mask(static_cast<size_t>(width) * static_cast<size_t>(height));
    size_t at = 0;
    for (size_t k = 0; k < counts.size(); ++k)
        for (int64_t n = 0; n < counts[k]; ++n, ++at) {
            size_t col = at / static_cast<size_t>(height), row = at % static_cast<size_t>(height);
            mask.at(row * static_cast<size_t>(width) + col) = k % 2 == 0 ? 0 : 255;
        }
    EXPECT_EQ(at, mask.size());
    return mask;
}

std::vector<Json> records(const std::string& stream) {
    std::vector<Json> out;
    std::istringstream lines(stream);
    for (std::string line; std::getline(lines, line);) out.push_back(Json::parse(line));
    return out;
}

struct MvroiBatch : MvroiCli {
    fs::path inputs;

    // The examples, and variants of them turned and moved, some at other
    // image sizes so workers switch mask sizes.
    void makeInspections(int variants) {
        inputs = work / "in";
        fs::create_directories(inputs);
        for (const char* name : {"rotated_part", "ring_gauge", "outline_keepout"}) {
            Json base = Json::parse(slurp(std::string(MVROI_EXAMPLES) + "/" + name + ".json"));
            spit(inputs / (std::string(name) + ".json"), base.dump());
            for (int k = 1; k <= variants; ++k) {
                Json v = base;
                v["frames"][0]["origin"][0] = v["frames"][0]["origin"][0].get<double>() + 3 * k;
                v["frames"][0]["angle"] = v["frames"][0].value("angle", 0.0) + 7.5 * k;
                if (k % 3 == 0) v["image"] = {{"width", 200 + k}, {"height", 150 + k}};
                spit(inputs / (std::string(name) + "-" + std::to_string(k) + ".json"), v.dump());
            }
        }
    }
};

TEST_F(MvroiBatch, RecordsEqualSingleRunsForAnyNumberOfJobs) {
    makeInspections(6);
    std::string stream;
    for (const char* jobs : {"1", "2", "8"}) {
        fs::path masks = work / (std::string("masks-") + jobs);
        fs::create_directories(masks);
        Outcome r = runTool({"batch", "--jobs", jobs, "--masks", masks.string(), inputs.string()});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        if (stream.empty()) stream = r.out;
        EXPECT_EQ(r.out, stream) << "--jobs " << jobs << " gave another stream";
        EXPECT_EQ(runTool({"batch", "--jobs", jobs, inputs.string()}).out, stream) << "a second run differs";
    }
    std::vector<Json> lines = records(stream);
    std::vector<std::string> names = filesIn(inputs);
    ASSERT_EQ(lines.size(), names.size());
    for (size_t k = 0; k < names.size(); ++k) {
        const Json& record = lines[k];
        fs::path file = inputs / names[k];
        EXPECT_EQ(record["source"], file.string()) << "records keep the folder's name order";
        EXPECT_EQ(record["name"], file.stem().string());
        fs::path single = work / "single.png";
        Outcome r = runTool({file.string(), "--mask", single.string()});
        ASSERT_EQ(r.code, 0) << r.err;
        Json summary = Json::parse(r.out);
        for (const char* key : {"box", "pixelsSet", "frames"}) EXPECT_EQ(record[key], summary[key]) << names[k] << key;
        Picture mask, batchMask;
        ASSERT_TRUE(readPng(single, PNG_FORMAT_GRAY, &mask));
        EXPECT_EQ(record["rle"]["size"], Json::array({mask.height, mask.width}));
        EXPECT_TRUE(decodeRle(record["rle"]) == mask.pixels) << names[k] << ": RLE is not the single run's mask";
        ASSERT_TRUE(readPng(work / "masks-8" / (file.stem().string() + ".png"), PNG_FORMAT_GRAY, &batchMask));
        EXPECT_TRUE(batchMask.pixels == mask.pixels) << names[k];
    }
}

// Each bad input has its error record in its place; the others are drawn
// and have their masks, and nothing is left for the failed ones.
TEST_F(MvroiBatch, BadInputsInTheMiddleGetErrorRecords) {
    makeInspections(0);
    std::string good = (inputs / "ring_gauge.json").string();
    fs::path list = work / "list.jsonl", masks = work / "masks";
    fs::create_directories(masks);
    spit(list, good + "\n" +
                   "{\"image\": {\"width\": 64,,\n" +
                   (work / "missing.json").string() + "\n" +
                   "\n" +
                   inspection(R"({"name": "squashed", "origin": [0, 0], "aspect": 2})",
                              R"({"kind": "circle", "mode": "include", "frame": "squashed", "center": [1, 1], "radius": 2})") +
                   "\n" +
                   inspection("", R"({"kind": "circle", "mode": "include", "center": [1, 1], "radius": 3e9})") + "\n" +
                   inspection("", DISC) + "\n");
    Outcome r = runTool({"batch", "-j", "3", "--masks", masks.string(), list.string()});
    EXPECT_EQ(r.code, 4) << r.err;
    std::vector<Json> lines = records(r.out);
    ASSERT_EQ(lines.size(), 6u) << r.out;
    EXPECT_EQ(lines[0]["name"], "ring_gauge");
    EXPECT_TRUE(lines[0].contains("rle"));
    const Json& syntax = lines[1]["error"];
    EXPECT_EQ(lines[1]["source"], list.string() + ":2");
    EXPECT_EQ(syntax["file"], list.string());
    EXPECT_EQ(syntax["line"], 2);
    EXPECT_EQ(syntax["column"], 24);
    EXPECT_EQ(syntax["exit"], 2);
    EXPECT_NE(syntax["message"].get<std::string>().find("malformed JSON"), std::string::npos);
    EXPECT_EQ(lines[2]["error"]["file"], (work / "missing.json").string());
    EXPECT_NE(lines[2]["error"]["message"].get<std::string>().find("cannot open"), std::string::npos);
    EXPECT_EQ(lines[3]["error"]["exit"], 3);
    EXPECT_EQ(lines[3]["error"]["pointer"], "/shapes/0");
    EXPECT_EQ(lines[3]["error"]["line"], 5);
    EXPECT_EQ(lines[4]["error"]["exit"], 2);
    EXPECT_EQ(lines[5]["name"], "list-7");
    EXPECT_EQ(lines[5]["pixelsSet"], 81);
    EXPECT_EQ(filesIn(masks), (std::vector<std::string>{"list-7.png", "ring_gauge.png"}));
}

// A worker's buffers grow when an inspection needs more frames or shapes
// than the ones before it: every record still equals its single run.
TEST_F(MvroiBatch, GrowingInspectionsOnOneWorker) {
    std::string list;
    std::vector<std::string> texts;
    for (int n : {0, 1, 40, 3, 300}) {
        std::string frames, shapes;
        for (int k = 0; k < n; ++k) {
            frames += std::string(k ? ", " : "") + R"({"name": "f)" + std::to_string(k) + R"(", "origin": [)" +
                      std::to_string(k % 50) + ", 2], \"angle\": " + std::to_string(k % 7) + "}";
            shapes += std::string(k ? ", " : "") + R"({"kind": "circle", "mode": ")" + (k % 3 ? "include" : "exclude") +
                      R"(", "frame": "f)" + std::to_string(k) + R"(", "center": [5, 5], "radius": 4})";
        }
        texts.push_back(inspection(frames, shapes));
        list += texts.back() + "\n";
    }
    fs::path listFile = work / "grow.jsonl";
    spit(listFile, list);
    Outcome r = runTool({"batch", "--jobs", "1", listFile.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<Json> lines = records(r.out);
    ASSERT_EQ(lines.size(), texts.size());
    for (size_t k = 0; k < texts.size(); ++k) {
        fs::path single = work / "single.json";
        spit(single, texts[k]);
        Json summary = Json::parse(runTool({single.string()}).out);
        for (const char* key : {"box", "pixelsSet", "frames"}) EXPECT_EQ(lines[k][key], summary[key]) << k << key;
    }
}

TEST_F(MvroiBatch, ListOnStandardInput) {
    makeInspections(0);
    fs::path list = work / "list.txt";
    spit(list, (inputs / "rotated_part.json").string() + "\n" + inspection("", DISC) + "\n");
    Outcome r = runTool({"batch", "-"}, list.string());
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<Json> lines = records(r.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["pixelsSet"], 14794);
    EXPECT_EQ(lines[1]["source"], "stdin:2");
    EXPECT_EQ(lines[1]["name"], "stdin-2");
}

TEST_F(MvroiBatch, UsageAndUnreadableLists) {
    EXPECT_EQ(runTool({"batch"}).code, 2);
    EXPECT_EQ(runTool({"batch", "--jobs", "0", "x.json"}).code, 2);
    Outcome r = runTool({"batch", (work / "nothing.jsonl").string()});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("nothing.jsonl: cannot open"), std::string::npos) << r.err;
    r = runTool({"batch", "--masks", (work / "nowhere").string(), std::string(MVROI_EXAMPLES)});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    // An endless list line stops at the inspection size limit.
    r = runTool({"batch", "-"}, "/dev/zero");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("stdin: line 1 is longer than 64 MiB"), std::string::npos) << r.err;
}

// When the stream cannot be written the batch stops, exits 1 and gives no
// mask its name.
TEST_F(MvroiBatch, FullStandardOutputStopsTheBatch) {
    fs::path masks = work / "masks";
    fs::create_directories(masks);
    Outcome r = runTool({"batch", "--masks", masks.string(), std::string(MVROI_EXAMPLES)}, "/dev/null", "/dev/full");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("standard output: cannot write: No space left on device"), std::string::npos) << r.err;
    EXPECT_EQ(filesIn(masks), std::vector<std::string>{});
}

// Progress goes to standard error only when it is a terminal.
TEST_F(MvroiBatch, ProgressOnATerminalOnly) {
    makeInspections(1);
    for (bool quiet : {false, true}) {
        std::string command = quoted(MVROI_PATH) + " batch " + (quiet ? "--quiet " : "") + quoted(inputs.string()) +
                              " >" + quoted((logs / "out").string());
        int terminal = -1;
        pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
        ASSERT_GE(child, 0);
        if (child == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        std::string seen;
        char buffer[4096];
        for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<size_t>(got));
        int status = 0;
        waitpid(child, &status, 0);
        close(terminal);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(seen.find("6/6 inspections") != std::string::npos, !quiet) << seen;
        EXPECT_EQ(records(slurp(logs / "out")).size(), 6u);
    }
}

} // namespace

// ---------------------------------------------------------------- names

// Every input gets a name of its own before any work, and its record names
// the file its mask went to: x/a.json, y/a.json and a-2.json never share
// one, with or without old masks in the folder, and an inline inspection's
// LIST-LINE name never takes a file's.
struct NameCase {
    std::vector<std::string> oldMasks;
    std::vector<std::string> expected; // names of x/a, y/a, a-2, list-3.json, list line 3, list line 4
};

TEST_F(MvroiBatch, NamesAreUniqueAcrossTheBatchAndOldFiles) {
    const NameCase cases[] = {
        {{}, {"a", "a-3", "a-2", "list-3", "list-3-2", "list-4"}},
        {{"a-2.png"}, {"a", "a-3", "a-2", "list-3", "list-3-2", "list-4"}},
        {{"a-3.png", "list-3-2.png"}, {"a", "a-4", "a-2", "list-3", "list-3-3", "list-4"}},
    };
    for (const NameCase& c : cases) {
        fs::path in = work / "in", masks = work / "masks";
        fs::remove_all(in);
        fs::remove_all(masks);
        for (const char* folder : {"x", "y"}) fs::create_directories(in / folder);
        fs::create_directories(masks);
        for (const std::string& old : c.oldMasks) spit(masks / old, "old");
        // Each input a disc of its own radius, so each mask tells whose it is.
        auto disc = [](int radius) {
            return inspection("", R"({"kind": "circle", "mode": "include", "center": [20, 20], "radius": )" +
                                      std::to_string(radius) + "}");
        };
        spit(in / "x" / "a.json", disc(3));
        spit(in / "y" / "a.json", disc(4));
        spit(in / "a-2.json", disc(5));
        spit(in / "list-3.json", disc(6));
        fs::path list = in / "list.jsonl";
        spit(list, "\n\n" + disc(7) + "\n" + disc(8) + "\n");
        Outcome r = runTool({"batch", "--masks", masks.string(), (in / "x" / "a.json").string(),
                             (in / "y" / "a.json").string(), (in / "a-2.json").string(),
                             (in / "list-3.json").string(), list.string()});
        ASSERT_EQ(r.code, 0) << r.err;
        std::vector<Json> lines = records(r.out);
        ASSERT_EQ(lines.size(), c.expected.size());
        for (size_t k = 0; k < lines.size(); ++k) {
            EXPECT_EQ(lines[k]["name"], c.expected[k]) << "input " << k;
            Picture mask;
            ASSERT_TRUE(readPng(masks / (lines[k]["name"].get<std::string>() + ".png"), PNG_FORMAT_GRAY, &mask))
                << lines[k]["name"];
            EXPECT_TRUE(decodeRle(lines[k]["rle"]) == mask.pixels) << lines[k]["name"] << " holds another input's mask";
        }
        for (const std::string& old : c.oldMasks) {
            if (std::find(c.expected.begin(), c.expected.end(), fs::path(old).stem().string()) == c.expected.end()) {
                EXPECT_EQ(slurp(masks / old), "old") << old << " belongs to no input and must stay";
            }
        }
    }
}

// ---------------------------------------------------------------- commits

// A FIFO among the masks that nobody reads fails the commit before any mask
// takes its name: the old masks stay, no temporary is left, nothing waits.
TEST_F(MvroiBatch, FifoWithoutAReaderFailsBeforeAnythingIsRenamed) {
    fs::path in = work / "in", masks = work / "masks";
    fs::create_directories(in);
    fs::create_directories(masks);
    for (const char* name : {"a", "b", "c"}) spit(in / (std::string(name) + ".json"), inspection("", DISC));
    spit(masks / "a.png", "old a");
    ASSERT_EQ(mkfifo((masks / "b.png").c_str(), 0600), 0);
    wrapper = "timeout 30";
    Outcome r = runTool({"batch", "--masks", masks.string(), in.string()});
    EXPECT_EQ(r.code, 1) << "124 means the commit hung: " << r.err;
    EXPECT_NE(r.err.find("b.png: cannot write: no process reads this FIFO; no output was changed"),
              std::string::npos) << r.err;
    EXPECT_EQ(filesIn(masks), (std::vector<std::string>{"a.png", "b.png"}));
    EXPECT_EQ(slurp(masks / "a.png"), "old a");
}

// Names up to the file system's 255 bytes are written, in a single run and
// in a batch: the temporary beside the target takes a shortened name.
TEST_F(MvroiBatch, LongestFileNamesAreWritten) {
    fs::path in = work / "in", masks = work / "masks";
    fs::create_directories(in);
    fs::create_directories(masks);
    std::string stem(250, 'n'); // stem.json and stem.png: 255 and 254 bytes
    spit(in / (stem + ".json"), inspection("", DISC));
    Outcome r = runTool({"batch", "--masks", masks.string(), in.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(filesIn(masks), std::vector<std::string>{stem + ".png"});
    fs::path single = work / (std::string(251, 'm') + ".png"); // 255 bytes
    r = runTool({(in / (stem + ".json")).string(), "--mask", single.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(slurp(single), slurp(masks / (stem + ".png")));
    EXPECT_EQ(filesIn(work).size(), 3u) << "a temporary was left";
}

// ---------------------------------------------------------------- stopping

struct StoppedBatch : MvroiBatch {
    fs::path masks;

    // Enough large masks that the batch runs for a while, and an old mask
    // that must come through whole.
    void makeSlowBatch() {
        inputs = work / "in";
        masks = work / "masks";
        fs::create_directories(inputs);
        fs::create_directories(masks);
        for (int k = 0; k < 400; ++k) {
            char name[16];
            std::snprintf(name, sizeof name, "%04d.json", k);
            spit(inputs / name, inspection("", R"({"kind": "circle", "mode": "include", "center": [1000, 1000], "radius": )" +
                                                   std::to_string(300 + k) + "}",
                                           R"({"width": 2048, "height": 2048})"));
        }
        spit(masks / "0007.png", "old");
    }

    bool temporaryIn(const fs::path& dir) {
        for (const std::string& name : filesIn(dir))
            if (name[0] == '.') return true;
        return false;
    }

    // The folder holds the old mask, whole, and nothing else: no temporary,
    // no mask half-written.
    void expectOnlyCompleteFiles() {
        EXPECT_EQ(filesIn(masks), std::vector<std::string>{"0007.png"});
        EXPECT_EQ(slurp(masks / "0007.png"), "old");
    }

    // Records on standard output are whole lines, each a record.
    void expectWholeRecords(const std::string& stream) {
        EXPECT_TRUE(stream.empty() || stream.back() == '\n');
        for (const Json& record : records(stream)) EXPECT_TRUE(record.contains("rle"));
    }
};

TEST_F(StoppedBatch, SignalLeavesNoTemporaryAndExitsWith128PlusIt) {
    makeSlowBatch();
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        fs::path out = logs / "out";
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            freopen(out.c_str(), "w", stdout);
            execl(MVROI_PATH, "mvroi", "batch", "--jobs", "2", "--masks", masks.c_str(), inputs.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        // Stop it while masks are being written.
        for (int wait = 0; wait < 2000 && !temporaryIn(masks); ++wait) usleep(1000);
        EXPECT_TRUE(temporaryIn(masks)) << "the batch wrote no mask in 2 s";
        kill(child, signal);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        expectOnlyCompleteFiles();
        expectWholeRecords(slurp(out));
    }
}

TEST_F(StoppedBatch, ClosedOutputPipeLeavesNoTemporary) {
    makeSlowBatch();
    std::string command = quoted(MVROI_PATH) + " batch --jobs 2 --masks " + quoted(masks.string()) + " " +
                          quoted(inputs.string()) + " | head -c 100 >/dev/null; exit ${PIPESTATUS[0]}";
    int status = std::system(("bash -c " + mvroi_test::quoted(command)).c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 141);
    expectOnlyCompleteFiles();
}

// A file name that is not UTF-8 keeps its bytes in the record, and the mask
// is named as the record says.
TEST_F(MvroiBatch, NamesThatAreNotUtf8KeepTheirBytes) {
    fs::path in = work / "in", masks = work / "masks";
    fs::create_directories(in);
    fs::create_directories(masks);
    std::string odd = "g\xff" "x";
    spit(in / (odd + ".json"), inspection("", DISC));
    spit(in / (odd + ".jsonl"), "\n{\"image\": " + std::string(70, '[') + "\n");
    Outcome r = runTool({"batch", "--masks", masks.string(), in.string(), (in / (odd + ".jsonl")).string()});
    EXPECT_EQ(r.code, 4) << r.err;
    std::vector<Json> lines = records(r.out);
    ASSERT_EQ(lines.size(), 2u);
    std::string source = (in / (odd + ".json")).string();
    EXPECT_EQ(lines[0]["sourceBytes"], Json(std::vector<unsigned char>(source.begin(), source.end())));
    EXPECT_EQ(lines[0]["name"], "g\xef\xbf\xbdx");
    EXPECT_EQ(filesIn(masks), std::vector<std::string>{"g\xef\xbf\xbdx.png"});
    // An error record: the list's name is kept exactly too, and deep nesting has its place.
    const Json& error = lines[1]["error"];
    std::string list = (in / (odd + ".jsonl")).string();
    EXPECT_EQ(error["fileBytes"], Json(std::vector<unsigned char>(list.begin(), list.end())));
    EXPECT_EQ(error["line"], 2);
    EXPECT_EQ(error["column"], 74);
    EXPECT_EQ(error["pointer"].get<std::string>().size(), 6u + 2 * 63) << error["pointer"];
    EXPECT_EQ(error["exit"], 2);
}

// ---------------------------------------------------------------- memory

// Workers hold at most --max-memory at once: large inspections wait for
// each other instead of all allocating together, and one whose mask alone
// is larger gets an error record instead of the process being killed.
TEST_F(MvroiBatch, MemoryBudgetBoundsTheWorkers) {
    std::string list;
    for (int k = 0; k < 12; ++k)
        list += inspection("", R"({"kind": "circle", "mode": "include", "center": [4000, 4000], "radius": )" +
                                   std::to_string(1000 + k) + "}",
                           R"({"width": 8192, "height": 8192})") + "\n";
    list += inspection("", DISC, R"({"width": 16384, "height": 16384})") + "\n";
    fs::path file = work / "big.jsonl";
    spit(file, list);
    long peak = 0;
    // Each 8192x8192 inspection counts its 64 MiB mask twice: one at a time fits in 160 MiB.
    Outcome r = runMeasured({"batch", "--jobs", "12", "--max-memory", "160M", file.string()}, &peak);
    EXPECT_EQ(r.code, 4) << r.err;
    std::vector<Json> lines = records(r.out);
    ASSERT_EQ(lines.size(), 13u);
    for (size_t k = 0; k < 12; ++k) EXPECT_TRUE(lines[k].contains("rle")) << lines[k];
    const Json& error = lines[12]["error"];
    EXPECT_EQ(error["exit"], 1);
    EXPECT_EQ(error["pointer"], "/image");
    EXPECT_EQ(error["message"], "a mask of 16384x16384 needs 268566528 bytes, more than --max-memory allows (167772160)");
    if (PEAK_SIZE_IS_THE_TOOLS) {
        EXPECT_LT(peak, (160 + 48) << 10) << "KiB at the peak";
    }
    EXPECT_EQ(runTool({"batch", "--max-memory", "lots", file.string()}).code, 2);
}

// The default job count is the CPUs the process may use, not the machine's.
TEST_F(MvroiBatch, DefaultJobsFollowTheAffinityMask) {
    wrapper = "taskset -c 0";
    Outcome r = runTool({"batch", "--help"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("cgroup CPU quota: here 1)"), std::string::npos) << r.out;
    // And a batch under it runs one worker: the stream is the same as ever.
    makeInspections(1);
    r = runTool({"batch", inputs.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(records(r.out).size(), 6u);
}

// A batch with failed inputs says so on standard error, naming the first
// few; the records stay on standard output.
TEST_F(MvroiBatch, FailuresAreSummedUpOnStandardError) {
    std::string list;
    for (int k = 1; k <= 9; ++k) list += (k % 4 == 0 ? inspection("", DISC) : "{\"image\": " + std::to_string(k)) + "\n";
    fs::path file = work / "list.jsonl";
    spit(file, list);
    Outcome r = runTool({"batch", file.string()});
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(records(r.out).size(), 9u);
    std::istringstream lines(r.err);
    std::vector<std::string> err;
    for (std::string line; std::getline(lines, line);) err.push_back(line);
    ASSERT_EQ(err.size(), 6u) << r.err;
    EXPECT_EQ(err[0], "mvroi: 7 of 9 inputs failed (error records on standard output); the first 5:");
    for (size_t k = 1; k < err.size(); ++k) EXPECT_EQ(err[k].rfind("  " + file.string() + ": line ", 0), 0u) << err[k];
    EXPECT_NE(err[4].find("line 5, column"), std::string::npos) << "lines 1, 2, 3, 5, 6 failed first";
    EXPECT_EQ(runTool({"batch", std::string(MVROI_EXAMPLES)}).err, "") << "no failure, no word";
}

// ---------------------------------------------------------------- lists

// A list line holding a JSON string is a path, like a bare one; relative
// paths are taken beside the list; a listed file that fails names its list
// line; inline inspections may carry "name" and "id", echoed in the record.
TEST_F(MvroiBatch, ListLinesAsUsersWriteThem) {
    fs::path lists = work / "lists", masks = work / "masks";
    fs::create_directories(lists);
    fs::create_directories(masks);
    spit(lists / "a b.json", inspection("", DISC));
    spit(lists / "c.json", inspection("", DISC));
    auto withFields = [](const std::string& fields) { return "{" + fields + inspection("", DISC).substr(1); };
    fs::path list = lists / "l.jsonl";
    spit(list, "\"a b.json\"\n"
               "c.json\n"
               "  \"missing.json\"  \n" +
                   withFields(R"("name": "first", "id": 7, )") + "\n" + withFields(R"("id": "x-1", )") + "\n" +
                   withFields(R"("name": "../up", )") + "\n" + "\"unterminated\n" + withFields(R"("id": [1], )") + "\n");
    Outcome r = runTool({"batch", "--masks", masks.string(), list.string()}, "/dev/null");
    EXPECT_EQ(r.code, 4);
    std::vector<Json> lines = records(r.out);
    ASSERT_EQ(lines.size(), 8u) << r.out;
    EXPECT_EQ(lines[0]["source"], (lists / "a b.json").string());
    EXPECT_EQ(lines[0]["pixelsSet"], 81);
    EXPECT_EQ(lines[1]["source"], (lists / "c.json").string());
    EXPECT_EQ(lines[1]["pixelsSet"], 81);
    EXPECT_EQ(lines[2]["listedAt"], list.string() + ":3");
    EXPECT_EQ(lines[2]["error"]["file"], (lists / "missing.json").string());
    EXPECT_EQ(lines[3]["name"], "first");
    EXPECT_EQ(lines[3]["id"], 7);
    EXPECT_EQ(lines[3]["pixelsSet"], 81);
    EXPECT_EQ(lines[4]["name"], "l-5");
    EXPECT_EQ(lines[4]["id"], "x-1");
    EXPECT_EQ(lines[5]["error"]["pointer"], "/name");
    EXPECT_EQ(lines[5]["name"], "l-6");
    EXPECT_EQ(lines[6]["error"]["line"], 7);
    EXPECT_NE(lines[6]["error"]["message"].get<std::string>().find("malformed JSON"), std::string::npos);
    EXPECT_EQ(lines[7]["error"]["pointer"], "/id");
    EXPECT_FALSE(lines[0].contains("listedAt")) << "only error records say where a file is listed";
    EXPECT_EQ(filesIn(masks), (std::vector<std::string>{"a b.png", "c.png", "first.png", "l-5.png"}));
    EXPECT_NE(r.err.find("missing.json: cannot open: No such file or directory (listed at " + list.string() + ":3)"),
              std::string::npos) << r.err;
}

// Two masks that reach one file through a symlink are refused together
// before any is renamed, instead of one replacing the other.
TEST_F(MvroiBatch, MasksReachingOneFileAreRefused) {
    fs::path in = work / "in", masks = work / "masks";
    fs::create_directories(in);
    fs::create_directories(masks);
    spit(in / "a.json", inspection("", DISC));
    spit(in / "b.json", inspection("", DISC));
    spit(masks / "a.png", "old a");
    fs::create_symlink("a.png", masks / "b.png");
    Outcome r = runTool({"batch", "--masks", masks.string(), in.string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("a.png and " + (masks / "b.png").string() + ": name the same file; no output was changed"),
              std::string::npos) << r.err;
    EXPECT_EQ(slurp(masks / "a.png"), "old a");
    EXPECT_EQ(filesIn(masks), (std::vector<std::string>{"a.png", "b.png"}));
}
