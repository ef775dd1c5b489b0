#pragma once

#include "file_status.h"
#include "folder_entry.h"

#include <chrono>
#include <cstddef>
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

class FolderSource;  // the system calls a walk makes

// How a run reads the file system. What it reads is the same whatever they
// are; only how soon, and how many calls are in flight at once.
struct ReadSettings {
    // Folders opened and read, and statuses read, ahead of the walk's
    // caller, on a pool of threads; off, every call is made when the caller
    // gets there, on its own thread.
    bool read_ahead = true;
    // Threads of the pool; 0 lets the walk decide: one a core, and many
    // (64) once the first status reads take `slow_call` or longer, or the
    // first folder reads six times that (a network share).
    std::size_t threads = 0;
    std::chrono::microseconds slow_call{50};
    // Folders that keep a descriptor while they wait for their subfolders
    // (fewer once the process runs out); the others are opened again when
    // the walk returns to them.
    std::size_t max_open_folders = 64;
    // The system calls made; empty for the platform's own.
    std::shared_ptr<const FolderSource> source{};
};

// Readers that the walks of one run share, one walk after the other: the
// second starts with the readers the first found the device needs, instead
// of starting and judging its own. Outlives the walks that use it.
class SharedReaders {
public:
    SharedReaders();
    ~SharedReaders();
    SharedReaders(const SharedReaders&) = delete;
    SharedReaders& operator=(const SharedReaders&) = delete;

private:
    friend class TreeWalk;
    struct Held;
    std::unique_ptr<Held> held_;
};

// A walk's settings: how it reads, and what it is asked for.
struct WalkSettings {
    ReadSettings reading{};
    // Off: the starting folder is produced alone, nothing below it is read.
    bool whole_tree = true;
    // The caller asks for the files' statuses: they are read ahead too.
    bool statuses = true;
    // A file whose status is read only when status() asks for it, never
    // ahead: the report being written, whose size changes until then.
    std::optional<ReachedFile> read_when_reached{};
    // Readers shared with the run's other walk; none: the walk starts its own.
    SharedReaders* readers = nullptr;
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

    struct Opened;

private:
    friend class TreeWalk;
    explicit StartingFolder(std::unique_ptr<Opened> opened);
    std::unique_ptr<Opened> opened_;
};

// Walks a folder tree, producing one FolderEntry per folder, on demand.
//
// Order: top-down pre-order. A folder is read completely and produced, then
// the whole subtree of each of its subfolders follows, in the order the file
// system lists them. Nothing is sorted.
// Links: a symbolic link whose target is a folder is named in `dirs` but never
// entered; the starting path is entered even when it is itself a link.
// Errors: the starting folder that cannot be opened or read throws
// ListingError naming it. Below it, a folder that this user may not read, or
// that is gone since its parent was listed, is left out with everything below
// it, silently; any other failure to open or read a folder (a device or a
// share failing) throws ListingError naming it, since going on would give a
// shorter tree that looks whole. Running out of memory, or of descriptors
// when the walk has none of its own left to give back, throws.
// Read-ahead: folders further on in walk order and the statuses of their
// files are read on a pool of threads, a bounded number of folders and
// files ahead; what the caller sees, failures included, is what it sees
// without, only sooner.
// Resources: no recursion; memory follows the depth, the largest folder and
// the read-ahead window. At most `max_open_folders` folders keep a descriptor
// while they wait for their subfolders, besides those read ahead; when the
// process runs out, the walk gives back first the folders read furthest
// ahead, then its oldest waiting folders.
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
    class Walker;
    std::unique_ptr<Walker> walker_;
};

}  // namespace listing
