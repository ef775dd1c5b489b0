// list_tree [--recurse] [--folders] [--files] [--short] [--full] [--datetime] [--html] [--serial]
//           [--threads=N] [--slowed-us=N] [--slowed-subtree=PATH] [--failing-folder=PATH] [--refused-folder=PATH]
//           [--trace-pace] FOLDER REPORT
//
// Runs one listing without a window. --serial reads each folder and each
// status when the report reaches it, one at a time, instead of many ahead;
// --threads=N reads ahead on N threads instead of as many as the device
// calls for; --slowed-us=N waits N microseconds in every folder open and
// read, like a share far away (for benchmarks), and with
// --slowed-subtree=PATH only at PATH and below it (as the report shows it),
// like a share mounted there; --failing-folder=PATH fails
// the open of the folder at PATH (as the report shows it) as a share that
// stops answering does, --refused-folder=PATH as a folder this user may not
// read (for tests); --trace-pace prints each decision of the pace on
// stderr, a line each, with the milliseconds since the run began (for
// whoever tunes it). Prints
// "processed=P file_count=T" on stderr when the report is complete (exit 0),
// slowed with " folder_reads=R" added (the folders read by the count and by
// the report together), the failure's message when the run ends at one
// (exit 3), and the usage on bad arguments (exit 2).
#include "arguments.h"
#include "listing_run.h"
#include "slowed/slowed_folder_source.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

namespace {

int usage()
{
    std::fputs("usage: list_tree [--recurse] [--folders] [--files] [--short] [--full] [--datetime] [--html] "
               "[--serial] [--threads=N] [--slowed-us=N] [--slowed-subtree=PATH] [--failing-folder=PATH] "
               "[--refused-folder=PATH] [--trace-pace] "
               "FOLDER REPORT\n",
               stderr);
    return 2;
}

}  // namespace

namespace {

int list(int argc, char** argv)
{
    listing::ListingRequest request;
    bool serial = false, trace_pace = false;
    listing::ListingOptions& options = request.options;
    const std::pair<std::string_view, bool*> flags[] = {
        {"--recurse", &options.recurse_folders}, {"--folders", &options.list_folders},
        {"--files", &options.list_files},        {"--short", &options.size_short},
        {"--full", &options.size_full},          {"--datetime", &options.include_datetime},
        {"--html", &request.createHTML},          {"--serial", &serial},
        {"--trace-pace", &trace_pace},
    };

    listing::ReadSettings reading;
    const auto number = [](std::string_view text, std::size_t& out) {
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
        return error == std::errc() && end == text.data() + text.size();
    };
    std::vector<std::string> paths;
    listing::SlowedFolders slowed_folders{.per_call = {},
                                          .folder_reads = std::make_shared<std::atomic<std::uint64_t>>(0)};
    bool slowed = false, failing = false;
    for (const std::string& arg : utf8_arguments(argc, argv)) {
        std::size_t value = 0;
        if (arg.starts_with("--threads=")) {
            if (!number(std::string_view(arg).substr(10), value) || value == 0) return usage();
            reading.threads = value;
            continue;
        }
        if (arg.starts_with("--slowed-us=")) {
            if (!number(std::string_view(arg).substr(12), value)) return usage();
            slowed = true;
            slowed_folders.per_call = std::chrono::microseconds(value);
            continue;
        }
        if (arg.starts_with("--slowed-subtree=")) {
            slowed_folders.subtree = arg.substr(17);
            if (slowed_folders.subtree.empty()) return usage();
            continue;
        }
        bool matched = false;
        const std::pair<std::string_view, std::errc> failures[] = {
            {"--failing-folder=", std::errc::io_error}, {"--refused-folder=", std::errc::permission_denied}};
        for (const auto& [option, reason] : failures) {
            if (!arg.starts_with(option)) continue;
            if (failing) return usage();  // one folder at most
            failing = matched = true;
            slowed_folders.failing_folder = arg.substr(option.size());
            slowed_folders.failure = std::make_error_code(reason);
        }
        for (const auto& [name, field] : flags) {
            if (arg == name) {
                *field = true;
                matched = true;
            }
        }
        if (matched) continue;
        if (arg.starts_with("--")) return usage();
        paths.push_back(arg);
    }
    if (paths.size() != 2) return usage();
    request.processing_path = paths[0];
    request.output_path = paths[1];
    if (slowed || failing) reading.source = listing::slowed_folder_source(slowed_folders);
    if (trace_pace) {
        const auto began = std::chrono::steady_clock::now();
        reading.pace_trace = [began](const std::string& line) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
            std::fprintf(stderr, "%8lld ms %s\n", static_cast<long long>(ms.count()), line.c_str());
        };
    }

    listing::ListingTotals totals;
    try {
        reading.read_ahead = !serial;
        totals = listing::process_directory(request, {}, {}, reading);
    } catch (const std::exception& error) {
        // Every failure of a run is a ListingError; anything else is reported the same way.
        std::fputs(error.what(), stderr);
        std::fputc('\n', stderr);
        return 3;
    }
    std::fprintf(stderr, "processed=%llu file_count=%llu", static_cast<unsigned long long>(totals.processed),
                 static_cast<unsigned long long>(totals.file_count));
    if (slowed)
        std::fprintf(stderr, " folder_reads=%llu",
                     static_cast<unsigned long long>(slowed_folders.folder_reads->load()));
    std::fputc('\n', stderr);
    return 0;
}

// Whether there is memory to start with. Where even the first allocations
// fail (an address-space limit met as the program loads), the C++ runtime
// had no room for its reserve either, and a failure could not be thrown: a
// block larger than that reserve is asked for first.
bool memory_to_start()
{
    void* room = std::malloc(128 * 1024);
    std::free(room);
    return room != nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!memory_to_start()) {
        std::fputs(listing::out_of_memory_text, stderr);
        std::fputc('\n', stderr);
        return 3;
    }
    try {
        return list(argc, argv);
    } catch (const std::bad_alloc&) {
        // Memory ran out before the run: told without making anything.
        std::fputs(listing::out_of_memory_text, stderr);
        std::fputc('\n', stderr);
        return 3;
    }
}
