#pragma once

#include "file_status.h"
#include "folder_entry.h"

#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace listing {

// A file told by its identity where the folder listing gives one, and by
// its name (the last component of its path) where it does not (Windows):
// there every entry of that name is read when reached.
struct ReachedFile {
    FileIdentity identity;
    std::string name;
};

// How a TreeWalk goes about its work (see TreeWalk).
struct WalkSettings {
    std::size_t max_open_folders = 64;
    // Subfolders opened and read ahead at most, once the first folder reads
    // take `slow_folder_read` on average (a slow device); 0 reads every
    // folder when the walk gets there.
    std::size_t max_folders_read_ahead = 8;
    std::chrono::microseconds slow_folder_read{300};
    bool read_statuses_ahead = false;
    // Status reads in flight at most; 0 starts with one reader a core and
    // grows to many once the reads show a slow device.
    std::size_t max_statuses_in_flight = 0;
    // Folders produced at most: 1 walks the starting folder alone.
    std::size_t max_folders = std::numeric_limits<std::size_t>::max();
    // A file whose status is read only when status() asks for it, never
    // ahead: the report being written, whose size changes until then.
    std::optional<ReachedFile> read_when_reached{};
};

// The chosen folder, opened once so that every walk of a run starts from the
// same folder: one moved away (or a share gone) between two walks does not
// leave the second walk reading another folder, or nothing, at that path.
// On POSIX systems the folder stays open; on Windows its identity is kept
// and a walk that finds another folder, or none, at the path fails.
class StartingFolder {
public:
    // Throws ListingError naming the path when it cannot be opened.
    explicit StartingFolder(std::string path);
    StartingFolder(StartingFolder&&) noexcept;
    StartingFolder& operator=(StartingFolder&&) noexcept;
    ~StartingFolder();

    // Another one for a second walk. Throws ListingError.
    StartingFolder duplicate() const;

    struct Opened;  // the platform's

private:
    friend class TreeWalk;
    explicit StartingFolder(std::unique_ptr<Opened> opened);
    std::unique_ptr<Opened> opened_;
};

// Walks a folder tree, producing one FolderEntry per folder, on demand.
//
// Order: top-down pre-order. A folder is read completely and produced, then
// the whole subtree of each of its subfolders follows, in the order the file
// system lists them. Nothing is sorted. Without read-ahead, a folder is read
// only when next() is called for it.
// Links: a symbolic link whose target is a folder is named in `dirs` but never
// entered; the starting path is entered even when it is itself a link.
// Errors: the starting folder that cannot be opened or read throws
// ListingError naming it. Below it, a folder that this user may not read, or
// that is gone since its parent was listed, is left out with everything below
// it, silently; any other failure to open or read a folder (a device or a
// share failing) throws ListingError naming it, since going on would give a
// shorter tree that looks whole. Running out of memory, or of descriptors
// when the walk has none of its own left to give back, throws.
// Resources: no recursion; memory follows the depth and the largest folder.
// At most `max_open_folders` folders keep a descriptor while they wait for
// their subfolders (fewer once the process runs out); the others are opened
// again when the walk returns to them.
// Statuses: with `read_statuses_ahead` the walk goes on ahead of the consumer
// on threads of its own and reads the statuses of the files ahead, many at
// once, in walk order; what the consumer sees, failures included, is what
// it sees without, only sooner. A bounded number of folders and files wait
// ahead, whatever the size of the tree.
class TreeWalk {
public:
    // Opens the starting folder when next() is first called.
    explicit TreeWalk(std::string start_path, WalkSettings settings = {});
    // Starts from a folder already opened.
    explicit TreeWalk(StartingFolder start, WalkSettings settings = {});
    TreeWalk(TreeWalk&&) noexcept;
    TreeWalk& operator=(TreeWalk&&) noexcept;
    ~TreeWalk();

    // The next folder, or nullptr once the walk is over. The entry stays
    // valid until the next call.
    const FolderEntry* next();

    // Size and time of files[index] of the folder that next() produced
    // last, symbolic links followed. Throws ListingError naming its path.
    FileStatus status(std::size_t index) const;

private:
    class Walker;  // the platform's walk
    std::unique_ptr<Walker> walker_;
};

// The walk from `path`.
TreeWalk walk_tree(std::string path, WalkSettings settings = {});

}  // namespace listing
