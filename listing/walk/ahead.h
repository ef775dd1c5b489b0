#pragma once

#include <cassert>
#include <cstddef>

namespace listing {

// What the walk holds ahead of the caller, and the bounds it stays within:
// the one place where either is kept. (The folders held ahead are bounded by
// the descriptors too: OpenFolders::room_ahead.)
struct Ahead {
    // Files of the folders read ahead, at most, unless a single folder has
    // more: enough that the workers never run dry on a local disk (about
    // 4 MB), and the bytes of their names.
    static constexpr std::size_t most_files = 32 * 1024;
    static constexpr std::size_t most_name_bytes = 4 * 1024 * 1024;
    // Statuses asked for and not yet passed by the caller, taken back or
    // not, and the bytes of their requests (one status a request on a share:
    // 2 MiB cost a tenth of the pace there): what a folder of a million files
    // holds ahead of the report. With fewer ahead, a local disk's workers
    // caught up with the walk and left it statuses to read (a tenth slower).
    static constexpr std::size_t most_statuses = 16 * 1024;
    static constexpr std::size_t most_status_bytes = 8 * 1024 * 1024;
    // Requests in hand per worker: enough that none waits for the walk to ask.
    static constexpr std::size_t asked_per_worker = 16;
    // On a device whose calls compute, a folder's read is handed to a worker
    // only when the walk has at least this many files (or folders) to go
    // through before it gets there: with fewer, the walk waits for the
    // worker, and the two wake-ups cost more than the read.
    static constexpr std::size_t work_to_hand_off = 16;

    // The folders in the walk order whose read is begun, and the files and
    // the bytes of names of those read.
    std::size_t folders = 0, files = 0, name_bytes = 0;
    // In the status requests asked for and not let go.
    std::size_t statuses = 0, status_bytes = 0;

    bool files_full() const { return files >= most_files || name_bytes >= most_name_bytes; }
    // Whether the statuses held stay below a `divisor`th of their bounds.
    bool statuses_within(std::size_t divisor) const
    {
        return statuses * divisor < most_statuses && status_bytes * divisor < most_status_bytes;
    }

    void add_listed(std::size_t listed_files, std::size_t listed_name_bytes)
    {
        files += listed_files;
        name_bytes += listed_name_bytes;
    }
    void remove_folder(std::size_t listed_files, std::size_t listed_name_bytes)
    {
        assert(folders > 0 && files >= listed_files && name_bytes >= listed_name_bytes);
        --folders;
        files -= listed_files;
        name_bytes -= listed_name_bytes;
    }
    void add_statuses(std::size_t count, std::size_t bytes)
    {
        statuses += count;
        status_bytes += bytes;
    }
    void remove_statuses(std::size_t count, std::size_t bytes)
    {
        assert(statuses >= count && status_bytes >= bytes);
        statuses -= count;
        status_bytes -= bytes;
    }
};

}  // namespace listing
