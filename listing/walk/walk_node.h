#pragma once

#include "ahead.h"
#include "folder_entry.h"
#include "folder_source.h"
#include "open_folders.h"
#include "read_queue.h"
#include "status_reads.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

namespace listing {

// A folder of the walk, from the moment it is known (its parent was read)
// until the caller is done with it.
struct WalkNode {
    std::shared_ptr<Frame> parent;  // none for the starting folder
    std::string name;               // the starting folder's: its path
    std::size_t depth = 0;
    Asked read;  // while its read is out
    std::error_code read_error;
    FailedStep failed_at = FailedStep::open_folder;
    std::shared_ptr<const Folder> folder;  // once read
    FolderEntry entry;                     // its names once read, its path once produced
    FolderListing listing;                 // what came beside the names
    std::size_t name_bytes = 0;            // of its names, once read
    bool expanded = false;                 // its subfolders are in the walk order
    std::shared_ptr<Frame> frame;          // theirs, when it has any to enter
    StatusReads statuses;
    HeldAhead held;  // from the moment its read is begun until it is produced

    bool listed() const { return folder != nullptr; }
    // Its read is asked for, or back.
    bool read_begun() const { return read || listed() || read_error; }
    // The device it is on; until it is read, its parent's.
    std::uint64_t device() const { return listed() || !parent ? listing.device : parent->device; }

    // Takes what its read gave back.
    void take(const std::error_code& failure, FolderRead& read, std::shared_ptr<const Folder> opened)
    {
        read_error = failure;
        failed_at = read.failed_at;
        if (failure) return;
        folder = std::move(opened);
        entry.dirs = std::move(read.listing.dirs);
        entry.files = std::move(read.listing.files);
        listing = std::move(read.listing);
        for (const std::string& own : entry.files) name_bytes += own.size();
        for (const std::string& own : entry.dirs) name_bytes += own.size();
    }
    // As it was before its read was asked for; what it held ahead is given back.
    void unread()
    {
        WalkNode fresh;  // allocates nothing
        fresh.parent = std::move(parent);
        fresh.name = std::move(name);
        fresh.depth = depth;
        *this = std::move(fresh);
    }
};

}  // namespace listing
