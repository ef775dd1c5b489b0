#pragma once

#include "ahead.h"
#include "folder_entry.h"
#include "folder_source.h"
#include "open_folders.h"
#include "read_queue.h"
#include "status_reads.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

namespace listing {

// A folder of the walk, from the moment it is known (its parent was read)
// until the caller is done with it. Its stage:
//
//   known ──asked()──▶ asked ──take()──▶ listed ──expand()──▶ expanded ──▶ produced
//     │                  │
//     │                  └─────take()──▶ failed ──unread()──▶ known
//     └── read by the walk itself: take() ─▶ listed or failed
//
// A read ahead that ran short of descriptors or memory is undone (unread)
// and made again by the walk; any other failure waits in the folder until
// the walk reaches it. What it holds ahead is counted from the moment its
// read is begun until it is produced, or let go.
struct WalkNode {
    enum class Stage { known, asked, listed, expanded, failed };

    std::shared_ptr<Frame> parent;  // none for the starting folder
    std::string name;               // the starting folder's: its path
    std::size_t depth = 0;
    Stage stage = Stage::known;
    Asked read;  // while asked
    std::error_code read_error;  // once failed, and where
    FailedStep failed_at = FailedStep::open_folder;
    std::shared_ptr<const Folder> folder;  // once listed
    FolderEntry entry;                     // its names once listed, its path once produced
    FolderListing listing;                 // what came beside the names
    std::size_t name_bytes = 0;            // of its names, once listed
    std::shared_ptr<Frame> frame;          // its subfolders', once expanded, when it has any to enter
    StatusReads statuses;
    HeldAhead held;

    bool listed() const { return stage == Stage::listed || stage == Stage::expanded; }
    bool read_begun() const { return stage != Stage::known; }
    // The device it is on; until it is read, its parent's.
    std::uint64_t device() const { return listed() || !parent ? listing.device : parent->device; }

    // Its read is out, in `request`.
    void asked(Asked request, HeldAhead held_ahead)
    {
        assert(stage == Stage::known);
        stage = Stage::asked;
        read = std::move(request);
        held = std::move(held_ahead);
    }
    // Takes what its read gave back, asked or made by the walk.
    void take(const std::error_code& failure, FolderRead& done, std::shared_ptr<const Folder> opened)
    {
        assert(stage == Stage::known || stage == Stage::asked);
        assert(!failure == (opened != nullptr));
        if (failure) {
            stage = Stage::failed;
            read_error = failure;
            failed_at = done.failed_at;
            return;
        }
        stage = Stage::listed;
        folder = std::move(opened);
        entry.dirs = std::move(done.listing.dirs);
        entry.files = std::move(done.listing.files);
        listing = std::move(done.listing);
        for (const std::string& own : entry.files) name_bytes += own.size();
        for (const std::string& own : entry.dirs) name_bytes += own.size();
    }
    // Whether its subfolders are still to be put into the walk order; from
    // now on they are.
    bool expand()
    {
        assert(listed());
        return std::exchange(stage, Stage::expanded) == Stage::listed;
    }
    // As it was before its read was asked for; what it held ahead is given back.
    void unread()
    {
        assert(stage == Stage::failed);
        WalkNode fresh;  // allocates nothing
        fresh.parent = std::move(parent);
        fresh.name = std::move(name);
        fresh.depth = depth;
        *this = std::move(fresh);
    }
};

}  // namespace listing
