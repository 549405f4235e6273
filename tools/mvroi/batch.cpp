// SPDX-License-Identifier: Apache-2.0
// Workers take inputs in order from a shared counter; each holds its own
// memory context and masks for its whole life. Records are printed
// strictly in input order as they become ready, so the stream is the same
// whatever the number of workers and however they interleave.
#include "batch.h"

#include "exit_codes.h"
#include "inspection.h"
#include "machine.h"
#include "memory_budget.h"
#include "output_file.h"
#include "png_io.h"
#include "progress.h"
#include "rle.h"
#include "road.h"
#include "stop_signals.h"
#include "summary.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <mutex>
#include <thread>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mvroi {

namespace {

constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(100);
constexpr int MAX_JOBS = 1024;
constexpr size_t STDOUT_BUFFER_BYTES = size_t{1} << 20;

int writeFully(int fd, const char* data, size_t bytes) {
    while (bytes > 0) {
        ssize_t put = ::write(fd, data, bytes);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return errno;
        data += put;
        bytes -= static_cast<size_t>(put);
    }
    return 0;
}

struct BatchItem {
    std::string source;   // "a.json", or "list.jsonl:7" for an inspection given inline
    std::string name;     // unique in the batch; the mask's file name without .png
    std::string path;     // the inspection file, unless inline
    std::string listFile; // inline: the list holding it
    std::string text;     // inline: the inspection
    size_t line = 0;      // inline: its line in the list
    std::string listedAt; // a file named in a list: "list.jsonl:7"
};

struct ItemResult {
    std::string record; // one JSON line, newline included
    bool failed = false;
    std::string failure; // a failed input's message, as a single run would print it
    std::vector<PendingOutput> outputs;
};

// How many failures the batch names on standard error at its end.
constexpr size_t FAILURES_SHOWN = 5;

std::string stemOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

bool endsWith(const std::string& text, const char* tail) {
    size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The inspections in a folder: its *.json files, by name.
bool listFolder(const std::string& folder, std::vector<BatchItem>* items, std::string* error) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        *error = folder + ": cannot read: " + std::strerror(errno);
        return false;
    }
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name[0] != '.' && endsWith(name, ".json")) names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    std::string prefix = folder.back() == '/' ? folder : folder + "/";
    for (const std::string& name : names) {
        BatchItem item;
        item.path = item.source = prefix + name;
        items->push_back(item);
    }
    return true;
}

// One line into *line, without its newline; false at the end of the input
// or when the line grows beyond max (*tooLong says which).
bool boundedLine(std::istream& in, size_t max, std::string* line, bool* tooLong) {
    line->clear();
    std::streambuf* source = in.rdbuf();
    for (int ch; (ch = source->sbumpc()) != std::char_traits<char>::eof();) {
        if (ch == '\n') return true;
        line->push_back(static_cast<char>(ch));
        if (line->size() > max) {
            *tooLong = true;
            return false;
        }
    }
    return !line->empty();
}

// The text of a line that is one JSON string.
bool jsonStringText(const std::string& line, std::string* text) {
    Json value = Json::parse(line, nullptr, false);
    if (!value.is_string()) return false;
    *text = value.get<std::string>();
    return true;
}

// A path in a list is relative to the list's folder.
std::string besideList(const std::string& list, const std::string& path) {
    if (path.empty() || path[0] == '/' || list.find('/') == std::string::npos) return path;
    return folderOf(list) + "/" + path;
}

// The end of the JSON string token starting at text[at] (its closing quote), or npos.
size_t stringEnd(const std::string& text, size_t at) {
    for (size_t k = at + 1; k < text.size(); ++k) {
        if (text[k] == '\\') ++k;
        else if (text[k] == '"') return k;
    }
    return std::string::npos;
}

// The "name" member of an inline inspection, read before any work so that
// names can be settled for the whole batch: the top level's keys found by
// a walk that skips strings and nested values. Only a name a mask can take
// is used; the worker reading the inspection refuses any other.
bool givenName(const std::string& line, std::string* name) {
    if (line.find("\"name\"") == std::string::npos && line.find('\\') == std::string::npos) return false;
    size_t depth = 0;
    bool keyNext = false;
    for (size_t k = 0; k < line.size(); ++k) {
        char ch = line[k];
        if (ch == '"') {
            size_t end = stringEnd(line, k);
            if (end == std::string::npos) return false;
            std::string key;
            size_t colon = line.find_first_not_of(" \t", end + 1);
            bool isName = depth == 1 && keyNext && jsonStringText(line.substr(k, end - k + 1), &key) && key == "name";
            keyNext = false;
            k = end;
            if (!isName || colon == std::string::npos || line[colon] != ':') continue;
            size_t value = line.find_first_not_of(" \t", colon + 1);
            size_t valueEnd = value == std::string::npos || line[value] != '"' ? std::string::npos : stringEnd(line, value);
            std::string why;
            return valueEnd != std::string::npos && jsonStringText(line.substr(value, valueEnd - value + 1), name) &&
                   usableMaskName(*name, &why);
        }
        if (ch == '{' || ch == '[') keyNext = ++depth == 1;
        else if (ch == '}' || ch == ']') --depth;
        else if (ch == ',' && depth == 1) keyNext = true;
    }
    return false;
}

// A JSON Lines list: per line an inspection object, or the path of one
// (bare or as a JSON string).
bool readList(const std::string& list, std::vector<BatchItem>* items, std::string* error) {
    std::ifstream file;
    bool standardInput = list == "-";
    if (!standardInput) {
        file.open(list, std::ios::binary);
        if (!file) {
            *error = list + ": cannot open: " + std::strerror(errno);
            return false;
        }
    }
    std::istream& in = standardInput ? std::cin : file;
    std::string shown = standardInput ? "stdin" : list;
    std::string line;
    bool tooLong = false;
    size_t number = 1;
    for (; boundedLine(in, MAX_INSPECTION_BYTES, &line, &tooLong); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        size_t last = line.find_last_not_of(" \t");
        std::string path = line.substr(first, last - first + 1);
        BatchItem item;
        item.listedAt = shown + ":" + std::to_string(number);
        if (line[first] == '{' || (line[first] == '"' && !jsonStringText(path, &path))) {
            // An inspection given inline; a malformed string is reported as one.
            item.listFile = shown;
            item.line = number;
            item.text = line;
            item.source = item.listedAt;
            item.listedAt.clear();
            if (!givenName(line, &item.name)) item.name = stemOf(shown) + "-" + std::to_string(number);
        } else {
            item.path = item.source = standardInput ? path : besideList(list, path);
        }
        items->push_back(item);
    }
    if (tooLong) {
        *error = shown + ": line " + std::to_string(number) + " is longer than " +
                 std::to_string(MAX_INSPECTION_BYTES >> 20) + " MiB";
        return false;
    }
    return true;
}

bool gatherItems(const std::vector<std::string>& inputs, std::vector<BatchItem>* items, std::string* error) {
    for (const std::string& input : inputs) {
        bool ok = true;
        if (input == "-" || endsWith(input, ".jsonl")) ok = readList(input, items, error);
        else if (isDirectory(input)) ok = listFolder(input, items, error);
        else {
            BatchItem item;
            item.path = item.source = input;
            items->push_back(item);
        }
        if (!ok) return false;
    }
    return true;
}

bool nameTakenOnDisk(const std::string& masks, const std::string& name) {
    struct stat info;
    return !masks.empty() && lstat((masks + "/" + name + ".png").c_str(), &info) == 0;
}

// Names become file names, so they are settled for the whole batch before
// any work: the first input with a name keeps it, and each later one takes
// the lowest suffix -2, -3, ... that is no input's own name, no name given
// already and no file in the masks folder. Two inputs therefore never share
// a mask, whatever order their names arrive in.
void assignNames(std::vector<BatchItem>* items, const std::string& masks) {
    std::set<std::string> own, given;
    for (BatchItem& item : *items) {
        // A name reads the same in the record and in the folder: bytes that are not UTF-8 become U+FFFD in both.
        if (item.name.empty()) item.name = readableText(stemOf(item.path));
        own.insert(item.name);
    }
    for (BatchItem& item : *items) {
        if (given.insert(item.name).second) continue;
        for (size_t suffix = 2;; ++suffix) {
            std::string candidate = item.name + "-" + std::to_string(suffix);
            if (own.count(candidate) != 0 || given.count(candidate) != 0 || nameTakenOnDisk(masks, candidate)) continue;
            item.name = candidate;
            given.insert(candidate);
            break;
        }
    }
}

// The counts' characters run from '0' to 'o': of them only the backslash needs escaping.
std::string escapedCounts(const std::string& counts) {
    std::string out;
    out.reserve(counts.size() + counts.size() / 32);
    // Stretches up to and with each backslash, which gets its second.
    size_t from = 0;
    for (size_t at; (at = counts.find('\\', from)) != std::string::npos; from = at + 1)
        out.append(counts, from, at + 1 - from) += '\\';
    return out.append(counts, from, std::string::npos);
}

std::string nullOr(size_t value) { return value == 0 ? "null" : std::to_string(value); }

// A file name that is not UTF-8 shows U+FFFD for its odd bytes, and the
// name's exact bytes follow in a field of its own.
std::string fileNameJson(const char* field, const std::string& name) {
    std::string out = "\"" + std::string(field) + "\":" + jsonString(name);
    if (!isUtf8(name)) out += ",\"" + std::string(field) + "Bytes\":" + bytesJson(name);
    return out;
}

// The fields every record starts with; an inline inspection's "id" is echoed.
std::string recordHead(const BatchItem& item, const std::string& idJson) {
    return "{\"name\":" + jsonString(item.name) + (idJson.empty() ? "" : ",\"id\":" + idJson) + "," +
           fileNameJson("source", item.source);
}

// A failed file named in a list says where it is listed.
std::string errorRecord(const BatchItem& item, const InputError& problem, int exitCode, const std::string& idJson) {
    return recordHead(item, idJson) +
           (item.listedAt.empty() ? std::string() : "," + fileNameJson("listedAt", item.listedAt)) + ",\"error\":{" + fileNameJson("file", problem.file) + ",\"line\":" + nullOr(problem.line) +
           ",\"column\":" + nullOr(problem.column) +
           ",\"pointer\":" + (problem.hasPointer ? jsonString(problem.pointer) : std::string("null")) +
           ",\"message\":" + jsonString(problem.message) + ",\"exit\":" + std::to_string(exitCode) + "}}\n";
}

// Whichever worker finishes the record next in line prints it, and every
// record ready after it, outside the lock: no thread waits for another to
// print, and a slow standard output holds up no worker but the printing one.
struct Batch {
    const BatchOptions& options;
    std::vector<BatchItem> items;
    std::vector<ItemResult> results;
    std::vector<char> ready;
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> contextFailed{false};
    MemoryBudget budget;
    // Under mutex: printing in order, and what it gathered.
    std::mutex mutex;
    std::condition_variable allPrinted;
    size_t taken = 0;                   // records handed to the printer
    size_t written = 0;                 // records written
    bool printing = false;              // a worker is writing records
    bool anyFailed = false;
    size_t failedCount = 0;
    std::vector<std::string> firstFailures; // in input order
    int writeError = 0;                 // errno of a failed write to standard output
    std::vector<PendingOutput> outputs; // masks of printed records, waiting for the end
    std::string unwritten;              // whole records on their way out, kept by the printing worker

    Batch(const BatchOptions& o, int64_t memory) : options(o), budget(memory) {}

    bool done() const { return written == items.size() || writeError != 0; }

    // Records leave in large writes of whole records, so that a stop at any
    // moment leaves the stream a sequence of whole lines. Returns errno or 0.
    int writeRecords() {
        std::lock_guard<std::timed_mutex> whole(standardOutputLock());
        int why = writeFully(1, unwritten.data(), unwritten.size());
        unwritten.clear();
        return why;
    }

    void finish(size_t index, ItemResult result) {
        std::unique_lock<std::mutex> lock(mutex);
        results[index] = std::move(result);
        ready[index] = 1;
        if (printing) return; // the printing worker will take it
        printReady(lock, false);
    }

    // Takes the printer's part, unless someone has it: every record ready in
    // order goes out, and what waits in the buffer too when flushing.
    void flush(std::unique_lock<std::mutex>& lock) {
        if (!printing) printReady(lock, true);
    }

    void printReady(std::unique_lock<std::mutex>& lock, bool flushing) {
        printing = true;
        while (writeError == 0 && ((taken < items.size() && ready[taken] != 0) || flushing)) {
            std::vector<ItemResult> run;
            for (; taken < items.size() && ready[taken] != 0; ++taken) run.push_back(std::move(results[taken]));
            lock.unlock();
            for (const ItemResult& r : run) unwritten += r.record;
            bool write = unwritten.size() >= STDOUT_BUFFER_BYTES || (flushing && !unwritten.empty());
            int failedWrite = write ? writeRecords() : 0;
            flushing = false;
            lock.lock();
            for (ItemResult& r : run) {
                anyFailed = anyFailed || r.failed;
                if (r.failed && ++failedCount <= FAILURES_SHOWN) firstFailures.push_back(r.failure);
                for (PendingOutput& o : r.outputs) outputs.push_back(std::move(o));
            }
            written += run.size();
            if (failedWrite != 0) {
                writeError = failedWrite;
                stop = true;
            }
        }
        printing = false;
        if (done()) allPrinted.notify_one();
    }
};

// Places in an inspection given inline are places in its list.
void placeInList(const BatchItem& item, InputError* problem) {
    if (item.text.empty()) return;
    problem->line = problem->line == 0 ? item.line : item.line + problem->line - 1;
}

// What one worker holds of the batch's memory budget: the masks its store
// keeps for later, and what the inspection under way needs. Kept masks are
// given back as soon as they would make anyone wait.
struct WorkerMemory {
    MemoryBudget& budget;
    RoadStore& store;
    int64_t held = 0; // charged for the store's masks

    // Gives back the charge of masks the store no longer keeps.
    void settle() {
        int64_t now = store.heldMaskBytes();
        if (now < held) budget.give(held - now);
        held = std::min(held, now);
    }
    // Keeps only the mask of width x height (none for -1).
    void keepOnly(int width, int height) {
        store.releaseMasksExcept(width, height);
        settle();
    }
    // Takes up to bytes for the work ahead, keeping the store's mask of
    // width x height; returns what it took.
    int64_t take(int64_t bytes, int width, int height) {
        if (held + bytes > budget.limit()) keepOnly(width, height);
        bytes = std::max<int64_t>(0, std::min(bytes, budget.limit() - held));
        if (budget.tryTake(bytes)) return bytes;
        keepOnly(width, height);
        bytes = std::max<int64_t>(0, std::min(bytes, budget.limit() - held));
        budget.take(bytes);
        return bytes;
    }
    // The work is done: what the store now keeps stays charged, the rest goes back.
    void done(int64_t taken) {
        int64_t total = held + taken;
        held = std::min(store.heldMaskBytes(), total);
        budget.give(total - held);
        if (budget.wanted()) keepOnly(-1, -1);
    }
    ~WorkerMemory() { budget.give(held); }
};

// Reading an inspection: the text itself, the parsed document and the
// inspection made of it, together at most this many times the text's size.
constexpr int64_t READING_BYTES_PER_BYTE = 41;

bool loadItem(const BatchItem& item, WorkerMemory* memory, Inspection* inspection, InputError* problem) {
    std::string text;
    if (item.text.empty() && !readTextFile(item.path, MAX_INSPECTION_BYTES, &text, problem)) return false;
    const std::string& json = item.text.empty() ? text : item.text;
    int64_t taken = memory->take(READING_BYTES_PER_BYTE * static_cast<int64_t>(json.size()), -1, -1);
    bool ok = readInspection(item.text.empty() ? item.path : item.listFile, json, inspection, problem,
                             !item.text.empty());
    memory->done(taken);
    return ok;
}

bool writeMask(const Batch& batch, const BatchItem& item, const RoadOutcome& road, ItemResult* result,
               std::string* error) {
    OutputTarget target;
    PendingOutput output;
    ByteSink sink;
    std::string path = batch.options.masks + "/" + item.name + ".png";
    if (!resolveOutput(path, &target, error) || !beginOutput(target, &output, &sink, error)) return false;
    if (!writePng(road.pixels, road.width, road.height, 1, maskPngSettings(batch.options.pngLevel), &sink, error)) {
        abandonOutput(&output);
        *error = path + ": " + *error;
        return false;
    }
    // Durable at the end, all at once.
    if (!finishOutput(&output, sink, false, error)) return false;
    result->outputs.push_back(std::move(output));
    return true;
}

ItemResult failedItem(const BatchItem& item, InputError problem, int exitCode, const std::string& idJson = "") {
    placeInList(item, &problem);
    ItemResult result;
    result.failed = true;
    result.record = errorRecord(item, problem, exitCode, idJson);
    result.failure = problem.text() + (item.listedAt.empty() ? "" : " (listed at " + item.listedAt + ")");
    return result;
}

ItemResult drawItem(Batch& batch, const BatchItem& item, const Inspection& inspection, RoadStore* store) {
    ItemResult result;
    RoadOutcome road;
    runRoad(inspection, store, &road);
    if (road.exitCode != 0) return failedItem(item, road.problem, road.exitCode, inspection.idJson);
    std::string error;
    if (!batch.options.masks.empty() && !writeMask(batch, item, road, &result, &error)) {
        InputError writing;
        writing.file = batch.options.masks;
        writing.message = error;
        return failedItem(item, writing, EXIT_FAILED, inspection.idJson);
    }
    std::string counts;
    if (road.region == nullptr) counts = cocoCountsText(cocoRunLengths(road.pixels, road.width, road.height));
    else if (!regionCountsText(road.region, &counts)) {
        InputError coding;
        coding.file = item.source;
        coding.message = "no memory for the run lengths";
        return failedItem(item, coding, EXIT_FAILED, inspection.idJson);
    }
    result.record = recordHead(item, inspection.idJson) + ",\"box\":" + boxJson(road) + ",\"pixelsSet\":" + std::to_string(road.pixelsSet) +
                    (batch.options.timing ? ",\"timeMs\":" + millisecondsJson(road.milliseconds) : std::string()) +
                    ",\"frames\":" + framesJson(road) + ",\"rle\":{\"size\":[" + std::to_string(road.height) +
                    "," + std::to_string(road.width) + "],\"counts\":\"" + escapedCounts(counts) + "\"}}\n";
    return result;
}

// An inspection counts as its mask twice while it is drawn and encoded:
// the mask, and as much again for its run lengths and PNG.
ItemResult runItem(Batch& batch, const BatchItem& item, WorkerMemory* memory) {
    Inspection inspection;
    InputError problem;
    if (!loadItem(item, memory, &inspection, &problem)) return failedItem(item, problem, EXIT_BAD_INPUT);
    int64_t mask = maskBytesOf(inspection.width, inspection.height);
    if (mask > memory->budget.limit()) {
        problem.file = inspection.path;
        problem.hasPointer = true;
        problem.pointer = "/image";
        problem.message = "a mask of " + std::to_string(inspection.width) + "x" + std::to_string(inspection.height) +
                          " needs " + std::to_string(mask) + " bytes, more than --max-memory allows (" +
                          std::to_string(memory->budget.limit()) + ")";
        return failedItem(item, problem, EXIT_FAILED, inspection.idJson);
    }
    bool kept = memory->store.holdsMask(inspection.width, inspection.height);
    int64_t taken = memory->take((kept ? 0 : mask) + mask, inspection.width, inspection.height);
    ItemResult result = drawItem(batch, item, inspection, &memory->store);
    memory->done(taken);
    return result;
}

void work(Batch* batch) {
    MemoryContext context;
    RoadStore store;
    // Without PNG output no W x H image is needed (MVROI_RLE_FROM_MASK=1
    // takes the mask path all the same: the benchmark's baseline).
    const char* fromMask = std::getenv("MVROI_RLE_FROM_MASK");
    store.regionOnly = batch->options.masks.empty() && !(fromMask != nullptr && std::strcmp(fromMask, "1") == 0);
    WorkerMemory memory{batch->budget, store};
    for (;;) {
        size_t index = batch->next++;
        if (index >= batch->items.size() || batch->stop) break;
        const BatchItem& item = batch->items[index];
        if (!context.open) {
            InputError problem;
            problem.file = item.source;
            problem.message = "kesMemInit failed";
            batch->finish(index, failedItem(item, problem, EXIT_FAILED));
            continue;
        }
        batch->finish(index, runItem(*batch, item, &memory));
    }
    memory.keepOnly(-1, -1);
    bool givenBack = store.giveBackBuffers();
    if (context.close() != 0 || !givenBack) batch->contextFailed = true;
}

int complain(int code, const std::string& message) {
    std::fprintf(stderr, "mvroi: %s\n", message.c_str());
    return code;
}

// Shows progress until every record is printed or printing failed; false then.
bool watchPrinting(Batch& batch) {
    ProgressLine progress;
    progress.enabled = progressWanted(batch.options.quiet);
    auto start = std::chrono::steady_clock::now();
    size_t total = batch.items.size();
    std::unique_lock<std::mutex> lock(batch.mutex);
    while (!batch.allPrinted.wait_for(lock, PROGRESS_INTERVAL, [&] { return batch.done(); })) {
        // Records wait in a large buffer: a few times a second what waits
        // goes out, so a reader sees records as they come, and a reader
        // that has gone is noticed.
        batch.flush(lock);
        if (batch.writeError == 0 && readerGone(1)) {
            batch.writeError = EPIPE;
            batch.stop = true;
        }
        if (batch.done()) break;
        size_t printed = batch.written;
        lock.unlock();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        progress.show(batchProgressText(printed, total, seconds));
        lock.lock();
    }
    batch.flush(lock);
    size_t printed = batch.written;
    lock.unlock();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (batch.writeError == 0) progress.finish(batchProgressText(printed, total, seconds));
    else progress.clear();
    return batch.writeError == 0;
}

// A line for the person at the terminal, who does not read every record.
void reportFailures(const Batch& batch) {
    std::string text = "mvroi: " + std::to_string(batch.failedCount) + " of " + std::to_string(batch.items.size()) +
                       " inputs failed (error records on standard output)" +
                       (batch.failedCount > FAILURES_SHOWN ? "; the first " + std::to_string(FAILURES_SHOWN) : std::string()) +
                       ":\n";
    for (const std::string& failure : batch.firstFailures) text += "  " + failure + "\n";
    std::fputs(text.c_str(), stderr);
}

} // namespace

int64_t defaultMemoryBudget() { return availableMemory() / 2; }

int runBatch(const BatchOptions& options) {
    Batch batch(options, options.maxMemory > 0 ? options.maxMemory : defaultMemoryBudget());
    std::string error;
    if (!gatherItems(options.inputs, &batch.items, &error)) return complain(EXIT_BAD_INPUT, error);
    if (!options.masks.empty() && !isDirectory(options.masks))
        return complain(EXIT_BAD_INPUT, options.masks + ": not a folder (--masks names one)");
    assignNames(&batch.items, options.masks);
    batch.results.resize(batch.items.size());
    batch.ready.assign(batch.items.size(), 0);
    int jobs = options.jobs > 0 ? options.jobs : availableCpus();
    jobs = std::min({jobs, MAX_JOBS, static_cast<int>(std::max<size_t>(batch.items.size(), 1))});
    std::vector<std::thread> workers;
    for (int k = 0; k < jobs; ++k) workers.emplace_back(work, &batch);
    bool printed = watchPrinting(batch);
    batch.stop = true;
    for (std::thread& t : workers) t.join();
    std::vector<PendingOutput>& outputs = batch.outputs;
    if (!printed) {
        for (size_t k = 0; k < batch.results.size(); ++k)
            for (PendingOutput& o : batch.results[k].outputs) abandonOutput(&o);
        for (PendingOutput& o : outputs) abandonOutput(&o);
        if (batch.writeError == EPIPE) return closedPipeExit(); // the reader has all it wanted
        return complain(EXIT_FAILED, std::string("standard output: cannot write: ") + std::strerror(batch.writeError));
    }
    if (batch.contextFailed) return complain(EXIT_FAILED, "kesFree or kesMemRelease failed in a worker");
    // One sync makes every mask's data durable, then the names, then the folder.
    if (!outputs.empty() && !syncFileSystemOf(options.masks, &error)) {
        for (PendingOutput& o : outputs) abandonOutput(&o);
        return complain(EXIT_FAILED, error + "; no mask was written");
    }
    if (!outputs.empty() && (!commitOutputs(&outputs, &error) || !syncFolderEntries(options.masks, &error)))
        return complain(EXIT_FAILED, error);
    if (batch.anyFailed) reportFailures(batch);
    return batch.anyFailed ? BATCH_SOME_FAILED : BATCH_ALL_DONE;
}

} // namespace mvroi
