// SPDX-License-Identifier: Apache-2.0
// mvroi: turns an inspection description (JSON) into an ROI mask a person
// can look at, through the mvsupport library's public interface only.
#include "exit_codes.h"
#include "inspection.h"
#include "overlay.h"
#include "png_io.h"
#include "road.h"
#include "summary.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

using namespace mvroi;

constexpr char HELP[] =
    "usage: mvroi [--mask MASK.png] [--overlay IMAGE.png --overlay-out OUT.png] INSPECTION.json\n"
    "\n"
    "Rasterises the shapes of an inspection into an 8-bit ROI mask and prints a JSON\n"
    "summary: the bounding box of all shapes, the number of pixels set, the time the\n"
    "library took, and each frame's origin in image coordinates.\n"
    "\n"
    "options:\n"
    "  -m, --mask FILE         write the mask as 8-bit greyscale PNG (255 inside, 0 outside)\n"
    "      --overlay IMAGE     an RGB picture of IMAGE (a PNG of the inspection's size) with\n"
    "                          the region tinted and its bounding box outlined ...\n"
    "      --overlay-out FILE  ... written here (needed with --overlay)\n"
    "  -h, --help              this text\n"
    "Output files appear only when the whole run succeeds (written aside, then renamed).\n"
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
    "  never drawn as something else.\n"
    "\n"
    "exit codes: 0 success; 1 the library or the file system failed; 2 bad usage or bad\n"
    "input (message names the file and the JSON pointer); 3 a shape cannot be carried\n"
    "exactly.\n";

struct Options {
    std::string inspection;
    std::string mask;
    std::string overlayImage;
    std::string overlayOut;
    bool help = false;
};

int complain(int code, const std::string& message) {
    std::fprintf(stderr, "mvroi: %s\n", message.c_str());
    return code;
}

int usage(const std::string& message) {
    complain(EXIT_BAD_INPUT, message);
    std::fprintf(stderr, "usage: mvroi [--mask MASK.png] [--overlay IMAGE.png --overlay-out OUT.png] "
                         "INSPECTION.json (mvroi --help for more)\n");
    return EXIT_BAD_INPUT;
}

// Returns -1 when the options are usable, or the exit code after a message.
int parseOptions(int argc, char** argv, Options* o) {
    for (int k = 1; k < argc; ++k) {
        std::string arg = argv[k];
        std::string* target = nullptr;
        if (arg == "-h" || arg == "--help") o->help = true;
        else if (arg == "-m" || arg == "--mask") target = &o->mask;
        else if (arg == "--overlay") target = &o->overlayImage;
        else if (arg == "--overlay-out") target = &o->overlayOut;
        else if (arg.size() > 1 && arg[0] == '-') return usage("unknown option " + arg);
        else if (o->inspection.empty()) o->inspection = arg;
        else return usage("more than one inspection file: " + o->inspection + ", " + arg);
        if (target == nullptr) continue;
        if (k + 1 >= argc || argv[k + 1][0] == '\0') return usage(arg + " needs a file name");
        *target = argv[++k];
    }
    if (o->help) return -1;
    if (o->inspection.empty()) return usage("no inspection file given");
    if (o->overlayImage.empty() != o->overlayOut.empty())
        return usage("--overlay and --overlay-out go together");
    if (!o->mask.empty() && o->mask == o->overlayOut)
        return usage("--mask and --overlay-out name the same file: " + o->mask);
    return -1;
}

int run(const Options& o) {
    Inspection inspection;
    InputError problem;
    if (!loadInspection(o.inspection, &inspection, &problem)) return complain(EXIT_BAD_INPUT, problem.text());
    std::string error;
    Picture under;
    if (!o.overlayImage.empty()) {
        if (!readPngRgb(o.overlayImage, &under, &error)) return complain(EXIT_BAD_INPUT, error);
        if (under.width != inspection.width || under.height != inspection.height)
            return complain(EXIT_BAD_INPUT,
                            o.overlayImage + ": picture is " + std::to_string(under.width) + "x" +
                                std::to_string(under.height) + ", the inspection's image is " +
                                std::to_string(inspection.width) + "x" + std::to_string(inspection.height));
    }
    RoadOutcome outcome = runRoadOnWorker(inspection);
    if (outcome.exitCode != 0) return complain(outcome.exitCode, outcome.error);

    std::vector<PendingFile> pending;
    PendingFile file;
    if (!o.mask.empty()) {
        if (!writePngPending(o.mask, maskPicture(inspection.width, inspection.height, outcome.mask), &file, &error))
            return complain(EXIT_FAILED, error);
        pending.push_back(file);
    }
    if (!o.overlayOut.empty()) {
        if (!writePngPending(o.overlayOut, makeOverlay(under, outcome.mask, outcome.box), &file, &error)) {
            discardPending(&pending);
            return complain(EXIT_FAILED, error);
        }
        pending.push_back(file);
    }
    if (!commitPending(&pending, &error)) return complain(EXIT_FAILED, error);
    std::fputs(summaryJson(outcome).c_str(), stdout);
    return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_FAILED;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    int code = parseOptions(argc, argv, &options);
    if (code >= 0) return code;
    if (options.help) {
        std::fputs(HELP, stdout);
        return EXIT_OK;
    }
    try {
        return run(options);
    } catch (const std::exception& e) { // out of memory and the like
        return complain(EXIT_FAILED, e.what());
    }
}
