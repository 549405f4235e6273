// SPDX-License-Identifier: Apache-2.0
// mvroi: turns an inspection description (JSON) into an ROI mask a person
// can look at, through the mvsupport library's public interface only.
#include "batch.h"
#include "exit_codes.h"
#include "inspection.h"
#include "machine.h"
#include "memory_budget.h"
#include "output_file.h"
#include "overlay.h"
#include "png_io.h"
#include "progress.h"
#include "road.h"
#include "stop_signals.h"
#include "summary.h"

#include "mvsupport.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include <getopt.h>
#include <malloc.h>

namespace {

using namespace mvroi;

// Runs the command line: parses the options, then either carries out one inspection itself or
// passes a filled BatchOptions to runBatch. The parsing and checking helpers share one convention:
// -1 means carry on, while 0 or more is an exit code whose message is already printed. In a single
// run the pictures are first encoded into a shared list of pending outputs, then the summary is
// printed, and only then are the outputs committed, so an error reported before the commit
// abandons the whole list. The text below holds a placeholder that helpText fills in.
constexpr char HELP[] =
    "usage: mvroi [OPTIONS] INSPECTION.json\n"
    "       mvroi batch [OPTIONS] INPUT...\n"
    "\n"
    "Rasterises the shapes of an inspection into an 8-bit ROI mask and prints a JSON\n"
    "summary: the bounding box of all shapes (null when no shape reaches the image),\n"
    "the number of pixels set and each frame's origin in image coordinates. The\n"
    "summary depends on the inspection only, so runs can be compared.\n"
    "\n"
    "options:\n"
    "  -m, --mask FILE         write the mask as 8-bit greyscale PNG (255 inside, 0 outside)\n"
    "      --overlay IMAGE     an RGB picture of IMAGE (a PNG of the inspection's size) with\n"
    "                          the region tinted and its bounding box outlined ...\n"
    "      --overlay-out FILE  ... written here (needed with --overlay)\n"
    "      --png-level N       zlib level 0-9 for the PNGs written (default: 1 for masks,\n"
    "                          3 for the overlay)\n"
    "      --timing            add the road's time (\"timeMs\") to the summary\n"
    "  -q, --quiet             no progress line on standard error\n"
    "  -h, --help              this text\n"
    "  -V, --version           the version of mvroi and of the library\n"
    "A file name \"-\" is standard input (INSPECTION, IMAGE) or standard output (FILE; the\n"
    "summary then goes to standard error). Options take --opt=value too; -- ends them.\n"
    "Output files appear only when the whole run succeeded: regular files are written\n"
    "aside, synced and renamed (symlinks followed, the file's mode kept); FIFOs and\n"
    "character devices are written in place; directories and other files are refused.\n"
    "\n"
    "batch: INPUT is an inspection file, a folder (its *.json files by name), or a JSON\n"
    "Lines list (a file named *.jsonl, or - for standard input) holding per line an\n"
    "inspection object (which may carry \"name\" and \"id\") or the path of one, bare\n"
    "or as a JSON string, relative to the list's folder. One JSON line per input goes\n"
    "to standard output, in input order whatever --jobs: name, source, box, pixelsSet,\n"
    "frames and the mask as COCO RLE ({\"size\":[h,w],\"counts\":...}, column-major,\n"
    "pycocotools' compressed text), or name, source and an error (file, line, column,\n"
    "pointer, message, exit) for an input that failed; the others go on, and standard\n"
    "error sums the failures up at the end. SIGINT, SIGTERM, SIGHUP and a closed\n"
    "output pipe stop it with 128 + the signal, leaving no temporary file.\n"
    "  -j, --jobs N            worker threads (default: one per CPU this process may use,\n"
    "                          after its affinity and cgroup CPU quota: here @JOBS@)\n"
    "      --masks FOLDER      also write each mask as FOLDER/NAME.png\n"
    "      --max-memory SIZE   memory the workers may hold at once (bytes, or 512M, 4G...;\n"
    "                          default: half of the memory the machine gives the process);\n"
    "                          an inspection counts its mask twice, and waits until it fits\n"
    "      --png-level N, --timing, -q, --quiet   as above\n"
    "A progress line (done/total, rate, ETA) shows on standard error when it is a\n"
    "terminal. Masks are made durable together at the end (one sync for the batch).\n"
    "\n"
    "input (JSON; angles in degrees, clockwise on the displayed image, rows growing down):\n"
    "  {\"image\":  {\"width\": W, \"height\": H},\n"
    "   \"frames\": [{\"name\": N, \"parent\": P, \"origin\": [x, y], \"scale\": s,\n"
    "               \"angle\": a, \"aspect\": r, \"skew\": k}, ...],\n"
    "   \"shapes\": [{\"kind\": K, \"mode\": \"include\"|\"exclude\", \"frame\": N, \"name\": ..., ...}]}\n"
    "  The root frame is \"image\" (pixel columns x, rows y). A frame's origin is given in its\n"
    "  parent (default \"image\"); scale is frame units per parent unit (default 1), aspect\n"
    "  weighs parent y against x (default 1), skew tilts the frame's y axis (default 0, |k| < 90).\n"
    "  Shapes are drawn in list order, each in its frame (default \"image\"):\n"
    "    rect     center [x, y], width, height, rotation (0), skew (0)\n"
    "    circle   center, radius\n"
    "    ellipse  center, radiusX, radiusY, rotation (0)\n"
    "    polygon  vertices [[x, y], ...] (3 to 156)\n"
    "    sector   center, innerRadius (0), outerRadius, angle1, angle2 (from +x, clockwise)\n"
    "\n"
    "carrying shapes to the image:\n"
    "  centres and polygon vertices go through the frame chain point by point;\n"
    "  polygons and ellipses are carried exactly through any chain; rects too unless the\n"
    "  chain's aspect or skew makes a parallelogram no skewed rect describes; circles and\n"
    "  sectors only through chains without aspect or skew (lengths times the chain's\n"
    "  scale, angles plus its rotation). A shape that cannot be carried exactly is refused,\n"
    "  never drawn as something else; so is one the library cannot draw once carried\n"
    "  (window bounds beyond its int32 range, an ellipse radiusX from 2^24).\n"
    "\n"
    "exit codes: 0 success; 1 the library or the file system failed; 2 bad usage or bad\n"
    "input (message names the file and the JSON pointer); 3 a shape cannot be carried\n"
    "exactly. batch: 0 every input succeeded; 4 some inputs have error records (each\n"
    "record's exit tells why, as above); 1 and 2 as above for the batch as a whole.\n"
    "Stopped by a signal (or a closed output pipe, 141): 128 + the signal.\n";

// An empty string means the option was not given, and "-" stands for standard input or output.
// parseOptions leaves help and version for main to act on, and in that case inspection may still
// be empty.
struct Options {
    std::string inspection;
    std::string mask;
    std::string overlayImage;
    std::string overlayOut;
    // -1 lies outside the 0 to 9 that numberOption accepts, so it marks a level the user did not
    // give. run passes it on unchanged to maskPngSettings and overlayPngSettings.
    int pngLevel = -1;
    bool timing = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
};

constexpr char USAGE[] = "usage: mvroi [--mask MASK.png] [--overlay IMAGE.png --overlay-out OUT.png] "
                         "INSPECTION.json\n       mvroi batch [--jobs N] [--masks FOLDER] [--max-memory SIZE] INPUT...\n"
                         "(mvroi --help for more)\n";

// Handing the code back lets a caller report and leave in one statement, as in return
// complain(EXIT_FAILED, error).
int complain(int code, const std::string& message) {
    std::fprintf(stderr, "mvroi: %s\n", message.c_str());
    return code;
}

// The particular complaint comes first and the short synopsis after it, both on standard error, so
// standard output stays free for results.
int usage(const std::string& message) {
    complain(EXIT_BAD_INPUT, message);
    std::fputs(USAGE, stderr);
    return EXIT_BAD_INPUT;
}

// 64 << 20 is 67,108,864, which still fits the int that mallopt takes. main uses this one figure
// for two settings.
constexpr int MALLOC_KEEP_BYTES = 64 << 20;
constexpr int MALLOC_GROWTH_BYTES = 16 << 20;

// What --version prints: the tool's version, and the library's.
std::string versionText() {
    // The tool takes its number from the library's header, so the first two lines of the text
    // agree and only the third can differ.
    std::string text = std::string("mvroi ") + MVSUPPORT_VERSION_STRING + "\n";
    text += std::string("mvsupport header ") + MVSUPPORT_VERSION_STRING + "\n";
    // The library actually loaded, which may differ from the header the
    // tool was built with when another one comes first on the search path.
    int32_t library = mvsupportVersion();
    // The library packs its version into one decimal number, two digits each for the lower parts:
    // 20304 gives 20304 / 10000 = 2, 203 % 100 = 3 and 20304 % 100 = 4, printed as 2.3.4.
    text += "mvsupport library " + std::to_string(library / 10000) + "." + std::to_string(library / 100 % 100) +
            "." + std::to_string(library % 100) + "\n";
    return text;
}

// The help, with the figures of this machine.
std::string helpText() {
    std::string text = HELP;
    // The 6 below is the length of the placeholder. If HELP lost it, find would give npos and
    // replace would throw std::out_of_range, which main reports as a failure, so the two must be
    // changed together.
    size_t at = text.find("@JOBS@");
    return text.replace(at, 6, std::to_string(availableCpus()));
}

// Long options that take no short form.
enum LongOnly { OPT_OVERLAY = 256, OPT_OVERLAY_OUT, OPT_PNG_LEVEL, OPT_TIMING, OPT_MASKS, OPT_MAX_MEMORY };

// The option getopt_long stopped at, as the user wrote it.
std::string offending(char** argv) {
    std::string arg = argv[optind - 1];
    size_t equals = arg.find('=');
    // The value is cut off long options only: "--png-level=12" becomes "--png-level", while an
    // argument with a single dash comes back whole.
    return arg.rfind("--", 0) == 0 && equals != std::string::npos ? arg.substr(0, equals) : arg;
}

// Integer option values, whole and in range.
bool integerValue(const char* text, int least, int most, int* out) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number look bad.
    errno = 0;
    long v = std::strtol(text, &end, 10);
    // end == text catches text without digits, and *end catches anything left over, such as the x
    // in "9x". The range is checked while the value is still a long, so the cast to int cannot
    // lose digits.
    if (errno != 0 || end == text || *end != '\0' || v < least || v > most) return false;
    *out = static_cast<int>(v);
    return true;
}

// getopt_long gives --opt=value, bundling and "--"; its own messages are
// replaced by ours so every complaint has the same form. Returns the exit
// code after the message.
int refuseOption(int c, char** argv) {
    if (c == '?') return usage("unknown option " + offending(argv));
    // optopt holds the table value of the option whose argument is missing, so a long-only option
    // can be recognised here just as 'j' can.
    bool number = optopt == OPT_PNG_LEVEL || optopt == 'j';
    return usage(offending(argv) + " needs " + (number ? "a number" : "a file name"));
}

// Returns -1 when the value was taken, or the exit code after a message.
int numberOption(const char* option, int least, int most, int* target) {
    // With "--png-level 12" the message reads: --png-level takes a whole number from 0 to 9, not
    // "12". The target keeps its old value when the text is refused.
    if (integerValue(optarg, least, most, target)) return -1;
    return usage(std::string(option) + " takes a whole number from " + std::to_string(least) + " to " +
                 std::to_string(most) + ", not \"" + optarg + "\"");
}

// Both parsers return -1 when the options are usable, or the exit code after a message.
int parseOptions(int argc, char** argv, Options* o) {
    // An option with a letter uses that letter as its value, so both spellings reach the same case
    // below. The long-only values start at 256, above any character code, and the row of zeros
    // ends the table.
    const option longOptions[] = {
        {"mask", required_argument, nullptr, 'm'},
        {"overlay", required_argument, nullptr, OPT_OVERLAY},
        {"overlay-out", required_argument, nullptr, OPT_OVERLAY_OUT},
        {"png-level", required_argument, nullptr, OPT_PNG_LEVEL},
        {"timing", no_argument, nullptr, OPT_TIMING},
        {"quiet", no_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    // Turns off getopt_long's own messages, since refuseOption prints them in this tool's form.
    // Scanning starts at 1 because argv[0] is not an option.
    opterr = 0;
    optind = 1;
    // The leading colon makes getopt_long return ':' for a missing argument instead of '?', which
    // is how refuseOption tells the two apart.
    for (int c; (c = getopt_long(argc, argv, ":m:qhV", longOptions, nullptr)) != -1;) {
        std::string* file = nullptr;
        int code = -1;
        switch (c) {
        case 'm': file = &o->mask; break;
        case OPT_OVERLAY: file = &o->overlayImage; break;
        case OPT_OVERLAY_OUT: file = &o->overlayOut; break;
        case OPT_PNG_LEVEL: code = numberOption("--png-level", 0, 9, &o->pngLevel); break;
        case OPT_TIMING: o->timing = true; break;
        case 'q': o->quiet = true; break;
        case 'h': o->help = true; break;
        case 'V': o->version = true; break;
        default: code = refuseOption(c, argv);
        }
        if (code >= 0) return code;
        if (file == nullptr) continue;
        *file = optarg;
        // An empty string in Options means the option is absent, so "--mask=" has to be refused
        // here or it would be silently ignored.
        if (file->empty()) return usage(offending(argv) + " needs a file name");
    }
    // Comes before the operand checks so that --help and --version work without an inspection
    // file.
    if (o->help || o->version) return -1;
    // GNU getopt_long moves operands behind the options while it scans, so what remains from
    // optind on is file names, even if options were written after them.
    for (int k = optind; k < argc; ++k) {
        if (!o->inspection.empty()) return usage("more than one inspection file: " + o->inspection + ", " + argv[k]);
        o->inspection = argv[k];
    }
    if (o->inspection.empty()) return usage("no inspection file given");
    // Comparing the two empty() results with != is true when exactly one of the options was given.
    if (o->overlayImage.empty() != o->overlayOut.empty()) return usage("--overlay and --overlay-out go together");
    if (o->inspection == "-" && o->overlayImage == "-")
        return usage("the inspection and the overlay picture cannot both come from standard input");
    return -1;
}

// Expects argv[0] to be the word "batch", as main arranges. Help and version come back through
// their own flags, which main must look at before calling runBatch, because inputs may then be
// empty.
int parseBatchOptions(int argc, char** argv, BatchOptions* o, bool* help, bool* version) {
    // getopt_long also accepts any unambiguous beginning of a long name, so in batch mode "--mask"
    // is taken as --masks. A new option sharing that beginning would change this.
    const option longOptions[] = {
        {"jobs", required_argument, nullptr, 'j'},
        {"masks", required_argument, nullptr, OPT_MASKS},
        {"max-memory", required_argument, nullptr, OPT_MAX_MEMORY},
        {"png-level", required_argument, nullptr, OPT_PNG_LEVEL},
        {"timing", no_argument, nullptr, OPT_TIMING},
        {"quiet", no_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    optind = 1;
    for (int c; (c = getopt_long(argc, argv, ":j:qhV", longOptions, nullptr)) != -1;) {
        int code = -1;
        switch (c) {
        case 'j': code = numberOption("--jobs", 1, 1024, &o->jobs); break;
        case OPT_MASKS:
            o->masks = optarg;
            if (o->masks.empty()) return usage("--masks needs a folder");
            break;
        case OPT_MAX_MEMORY:
            // parseByteSize writes its result only on success, so a refused size never reaches the
            // options.
            if (!parseByteSize(optarg, &o->maxMemory))
                return usage(std::string("--max-memory takes a size in bytes, or with K, M, G or T, not \"") + optarg +
                             "\"");
            break;
        case OPT_PNG_LEVEL: code = numberOption("--png-level", 0, 9, &o->pngLevel); break;
        case OPT_TIMING: o->timing = true; break;
        case 'q': o->quiet = true; break;
        case 'h': *help = true; break;
        case 'V': *version = true; break;
        default: code = refuseOption(c, argv);
        }
        if (code >= 0) return code;
    }
    if (*help || *version) return -1;
    for (int k = optind; k < argc; ++k) o->inputs.push_back(argv[k]);
    if (o->inputs.empty()) return usage("batch: no input given");
    return -1;
}

// The outputs of a single run, checked before any work: what each name
// refers to, and that no two name the same file.
int resolveOutputs(const Options& o, std::vector<OutputTarget>* targets) {
    // The order matters: run and the comparison below take index 0 as the mask and index 1 as the
    // overlay.
    const std::pair<const char*, const std::string*> named[] = {{"--mask", &o.mask},
                                                                {"--overlay-out", &o.overlayOut}};
    std::string error;
    for (const auto& [option, name] : named) {
        OutputTarget target;
        // An output that was not asked for still gets a blank entry. Without it, a run with only
        // --overlay-out would put the overlay at index 0.
        if (name->empty()) {
            targets->push_back(target);
            continue;
        }
        if (!resolveOutput(*name, &target, &error)) return complain(EXIT_FAILED, error);
        targets->push_back(target);
    }
    // Compares the resolved targets, not the names as typed. Both names must be present, because a
    // blank entry refers to no output.
    if (!o.mask.empty() && !o.overlayOut.empty() && sameOutput((*targets)[0], (*targets)[1]))
        return usage("--mask and --overlay-out name the same file: " + o.mask + ", " + o.overlayOut);
    return -1;
}

// Adapts the plain function pointer in RowProgress to the ticker. The untyped pointer must be the
// StageTicker that writeOutput stores beside it.
void reportRows(void* ticker, int rowsDone, int rows) { static_cast<StageTicker*>(ticker)->fraction(rowsDone, rows); }

// Encodes one picture into its output, aside or in memory.
bool writeOutput(const OutputTarget& target, const uint8_t* pixels, int width, int height, int channels,
                 const PngSettings& settings, StageTicker* ticker, std::vector<PendingOutput>* pending,
                 std::string* error) {
    // The entry joins the list before anything is opened, so a failure at any later step leaves it
    // where failWith finds it. The reference taken next holds only until the list grows again,
    // which does not happen within this call.
    pending->emplace_back();
    PendingOutput& output = pending->back();
    ByteSink sink;
    if (!beginOutput(target, &output, &sink, error)) return false;
    if (!writePng(pixels, width, height, channels, settings, &sink, error, RowProgress{reportRows, ticker})) {
        // The caller's failWith goes over the whole list and abandons this entry a second time, so
        // abandonOutput has to accept repeated calls.
        abandonOutput(&output);
        *error = target.name + ": " + *error;
        return false;
    }
    return finishOutput(&output, sink, true, error);
}

// An empty message: the reader went away, which needs no word.
int failWith(std::vector<PendingOutput>* pending, int code, const std::string& message) {
    // Covers outputs that were already finished as well as the failing one: if the overlay cannot
    // be written, the completed mask is dropped too.
    for (PendingOutput& o : *pending) abandonOutput(&o);
    return message.empty() ? code : complain(code, message);
}

// The steps go from argument checks to real work: output names, the inspection, the overlay
// picture, then the drawing, so a mistake in the input is reported before any shape is drawn.
// Returns before the pending list exists have no outputs to abandon; later errors up to the commit
// go through failWith.
int run(const Options& o) {
    std::vector<OutputTarget> targets;
    int code = resolveOutputs(o, &targets);
    if (code >= 0) return code;
    StageTicker ticker(progressWanted(o.quiet));
    ticker.stage("reading");
    Inspection inspection;
    InputError problem;
    if (!loadInspection(o.inspection, &inspection, &problem)) return complain(EXIT_BAD_INPUT, problem.text());
    Picture picture;
    std::string error;
    // The inspection must be loaded first, because its width and height are what the picture is
    // read against.
    if (!o.overlayImage.empty() &&
        !readPngRgb(o.overlayImage, inspection.width, inspection.height, &picture, &error))
        return complain(EXIT_BAD_INPUT, error);
    ticker.stage("drawing");
    // Declared at this level so that it stays alive until run returns, past the last use of
    // outcome.pixels and of the summary.
    RoadStore store;
    RoadOutcome outcome = runRoadOnWorker(inspection, &store);
    // The outcome brings its own exit code, so a shape that cannot be carried exactly can be told
    // from a library failure.
    if (outcome.exitCode != 0) return complain(outcome.exitCode, outcome.error());

    std::vector<PendingOutput> pending;
    bool toStandardOutput = false;
    if (!o.mask.empty()) {
        ticker.stage("writing the mask");
        toStandardOutput = targets[0].kind == OUTPUT_STANDARD;
        if (!writeOutput(targets[0], outcome.pixels, outcome.width, outcome.height, 1, maskPngSettings(o.pngLevel),
                         &ticker, &pending, &error))
            return failWith(&pending, EXIT_FAILED, error);
    }
    if (!o.overlayOut.empty()) {
        ticker.stage("writing the overlay");
        // Keeps a true left by the mask. Either picture on standard output is enough to send the
        // summary to standard error, where its text cannot mix with PNG bytes.
        toStandardOutput = toStandardOutput || targets[1].kind == OUTPUT_STANDARD;
        // Paints into the picture in place and only reads the mask's pixels, so the picture must
        // have been loaded at the mask's size.
        paintOverlay(&picture, outcome.pixels, outcome.box);
        if (!writeOutput(targets[1], picture.pixels.data(), picture.width, picture.height, 3,
                         overlayPngSettings(o.pngLevel), &ticker, &pending, &error))
            return failWith(&pending, EXIT_FAILED, error);
    }
    // The summary before the outputs take their names: when it cannot be
    // written, no old file has been replaced.
    FILE* summary = toStandardOutput ? stderr : stdout;
    std::string text = summaryJson(outcome, o.timing);
    // Held over both the write and the flush, so another holder of this lock comes before or after
    // the summary and not in the middle of it.
    std::unique_lock<std::timed_mutex> whole(standardOutputLock());
    // The flush is part of the check: a buffered stream can accept the text in fputs and meet a
    // full disk or closed pipe only when it is written out.
    if (std::fputs(text.c_str(), summary) < 0 || std::fflush(summary) != 0) {
        if (errno == EPIPE) return failWith(&pending, closedPipeExit(), "");
        return failWith(&pending, EXIT_FAILED,
                        std::string(toStandardOutput ? "standard error" : "standard output") +
                            ": cannot write: " + std::strerror(errno) + "; no output file was changed");
    }
    // std::timed_mutex is not recursive, so it is released before the commit; code called from
    // this thread must not find it still held if it needs the lock itself.
    whole.unlock();
    // The summary is already out at this point, so a caller must go by the exit code, not by the
    // presence of a summary, to know that the files are in place.
    if (!commitOutputs(&pending, &error)) return complain(EXIT_FAILED, error);
    return EXIT_OK;
}

} // namespace

int main(int argc, char** argv) {
    // Every PNG takes and gives back a few hundred KiB of zlib state; kept
    // in the heap instead of returned to the system each time, the next
    // picture does not fault its pages in again.
    mallopt(M_MMAP_THRESHOLD, MALLOC_KEEP_BYTES);
    // Trimming the top of the heap is the other way freed memory goes back to the system, so it
    // gets the same limit as the mapping threshold.
    mallopt(M_TRIM_THRESHOLD, MALLOC_KEEP_BYTES);
    // Heaps grow in large steps: each step changes the address space, which
    // stalls every other thread's page faults.
    mallopt(M_TOP_PAD, MALLOC_GROWTH_BYTES);
    newFileMode();
    // Called before run or runBatch can create an output.
    watchStopSignals();
    try {
        // The word counts only as the first argument: "mvroi -q batch" looks for an inspection
        // file named batch. Such a file can be given first as ./batch.
        if (argc > 1 && std::strcmp(argv[1], "batch") == 0) {
            BatchOptions options;
            bool help = false, version = false;
            // Shifting by one makes "batch" the new argv[0], so the parser starts at the argument
            // after it.
            int code = parseBatchOptions(argc - 1, argv + 1, &options, &help, &version);
            if (code >= 0) return code;
            if (help || version) {
                // Help wins when both flags are set, as it does in the single run below.
                std::fputs((help ? helpText() : versionText()).c_str(), stdout);
                return EXIT_OK;
            }
            return runBatch(options);
        }
        Options options;
        int code = parseOptions(argc, argv, &options);
        if (code >= 0) return code;
        if (options.help) {
            std::fputs(helpText().c_str(), stdout);
            return EXIT_OK;
        }
        if (options.version) {
            std::fputs(versionText().c_str(), stdout);
            return EXIT_OK;
        }
        return run(options);
    } catch (const std::exception& e) { // out of memory and the like
        // Catches what is thrown on this thread only. An exception that escapes a std::thread's
        // function ends the process, so workers must bring their failures back some other way.
        return complain(EXIT_FAILED, e.what());
    }
}
