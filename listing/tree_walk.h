#pragma once

#include "file_status.h"
#include "folder_entry.h"
#include "walk/folder_source.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace listing {

class ReadQueue;  // the threads that read for the walks of a run

// How a run reads the file system. What it reads is the same whatever they
// are; only how soon, and how many calls are in flight at once.
struct ReadSettings {
    // Folders and statuses read ahead on worker threads; off, every call is
    // made on the caller's thread when it gets there.
    bool read_ahead = true;
    // Workers; 0 lets the walk decide from what the device shows, all along:
    // a few beside the walk's own while its calls cost processor time, many
    // while they wait (a network share), as many as are measured to help.
    std::size_t threads = 0;
    // Folders the walk keeps open at most, read ahead or waiting for their
    // subfolders (each holds a descriptor on POSIX systems); 0 for a share
    // of what the process has left. The walk's own next folder is opened
    // beyond it, and waiting folders closed are opened again.
    std::size_t max_open_folders = 0;
    // The system calls made; empty for the platform's own.
    std::shared_ptr<const FolderSource> source{};
    // Given a line for each decision on how many workers read (for tuning).
    std::function<void(const std::string&)> pace_trace{};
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

// The chosen folder, opened once, so that every walk of a run reads the same
// folder whatever happens to its path meanwhile: each walk is given an open
// of its own (open_again()), checked to be this folder while this one is
// held, and one that finds another folder there, or none, fails.
struct StartingFolder {
    // Throws ListingError naming the path when it cannot be opened.
    explicit StartingFolder(std::string path);
    // The folder opened again at its path, for a walk to read from its own
    // start. Throws ListingError naming the path when it cannot be opened or
    // another folder is there now.
    StartingFolder open_again() const;

    std::string path;
    Folder folder;

private:
    StartingFolder() = default;
};

// Walks a folder tree, producing one FolderEntry per folder, on demand.
// Order: top-down pre-order. A folder is produced whole, then the subtree of
// each of its subfolders follows, in the order the file system lists them.
// Links: a link to a folder is named in `dirs`, never entered; the starting
// path is entered even when it is a link.
// Errors: the starting folder that cannot be opened or read throws
// ListingError naming it. Below it, a folder this user may not read, or gone
// since its parent was listed, is left out with its subtree; any other
// failure to open or read one throws, since going on would give a shorter
// tree that looks whole. So does running out of memory, or of descriptors
// with none of the walk's own left to give back.
// Read-ahead changes when the calls are made, never what the caller sees.
// Memory grows with the depth of the tree, not with its square. No recursion.
class TreeWalk {
public:
    // The starting folder is opened when next() is first called.
    explicit TreeWalk(std::string start_path, WalkSettings settings = {});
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
    FileStatus status(std::size_t index, FileIdentity* identity = nullptr);
    // The same, read now, for a file that changes while it is listed.
    FileStatus status_now(std::size_t index) const;

private:
    class Walker;
    std::unique_ptr<Walker> walker_;
};

}  // namespace listing
