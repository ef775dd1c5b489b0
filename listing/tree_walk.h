#pragma once

#include "file_status.h"
#include "folder_entry.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace listing {

class FolderSource;  // the system calls a walk makes
class ReadQueue;     // the threads that read for the walks of a run

// How a run reads the file system. What it reads is the same whatever they
// are; only how soon, and how many calls are in flight at once.
struct ReadSettings {
    // Folders and statuses read ahead of the walk's caller on worker
    // threads; off, every call is made when the caller gets there, on its
    // own thread, one at a time.
    bool read_ahead = true;
    // Workers; 0 lets the walk decide: one a core beside the walk's own,
    // and many (64) once the first statuses read take `slow_call` or longer
    // each, or the first folders read six times that (a network share).
    std::size_t threads = 0;
    std::chrono::microseconds slow_call{50};
    // Folders that keep a descriptor while they wait for their subfolders
    // (fewer once the process runs out); the others are opened again when
    // the walk returns to them.
    std::size_t max_open_folders = 64;
    // The system calls made; empty for the platform's own.
    std::shared_ptr<const FolderSource> source{};
};

// The queue that the walks of a run share, one after the other, so that the
// second starts with the workers the first found the device needs. Throws
// std::bad_alloc.
std::shared_ptr<ReadQueue> make_read_queue(const ReadSettings& reading);

// A walk's settings: how it reads, and what it is asked for.
struct WalkSettings {
    ReadSettings reading{};
    // Off: the starting folder is produced alone, nothing below it is read.
    bool whole_tree = true;
    // The caller asks for the files' statuses: they are read ahead too.
    bool statuses = true;
    // The run's queue, made from `reading`; none: the walk makes its own.
    std::shared_ptr<ReadQueue> queue{};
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

    // Another one for a second walk, reading the folder from its start.
    // Throws ListingError.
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
// Read-ahead: the next folders in walk order and the statuses of their files
// are read on the queue's workers, a bounded number ahead; what the caller
// sees, failures included, is what it sees without, only sooner.
// Resources: no recursion; memory follows the folders still to be walked,
// the largest folder and the read-ahead window. Descriptors: at most
// `max_open_folders` for folders waiting for their subfolders, besides those
// read ahead; when the process runs out, the walk gives back first the
// folders read furthest ahead, then its oldest waiting folders.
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
    // last, symbolic links followed; with `identity`, the file's identity
    // too (where the folder listing brought the status, it is then read
    // now). Throws ListingError naming its path.
    FileStatus status(std::size_t index, FileIdentity* identity = nullptr) const;
    // The same, read now, for a file that changes while it is listed.
    FileStatus status_now(std::size_t index) const;

private:
    class Walker;
    std::unique_ptr<Walker> walker_;
};

}  // namespace listing
