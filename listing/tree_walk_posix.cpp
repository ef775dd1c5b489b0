/*
 * Produces folders and file statuses by forwarding each TreeWalk call to a Walker, which settles
 * at construction how it works: through StatusReadAhead and its threads, or by asking serial_ on
 * the caller's thread. In both cases next() comes before status(), whose index refers to the
 * folder produced last. A StartingFolder keeps a path with its open handle and gives both up to
 * the walk built from it.
 */
#include "tree_walk.h"

#include "serial_walk_posix.h"
#include "status_read_ahead_posix.h"

#include <algorithm>
#include <optional>
#include <sys/resource.h>
#include <system_error>

namespace listing {
namespace {

// Folders waiting ahead each hold a descriptor: leave most of the process's
// descriptors to the walk and to everything else.
std::size_t folders_ahead_for_descriptor_limit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 32;
    // A limit of 256 gives 16 folders and 1024 gives 32, the cap; below 16 the division yields 0,
    // raised to 1.
    return std::clamp<std::size_t>(limit.rlim_cur / 16, 1, 32);
}

constexpr std::size_t files_ahead = 16 * 1024;

}  // namespace

struct StartingFolder::Opened {
    std::string path;
    FolderHandle folder;
};

// The path is copied into Opened, not moved: braced initializers run left to right, and open(path)
// still has to read it.
StartingFolder::StartingFolder(std::string path)
    : opened_(std::make_unique<Opened>(Opened{path, FolderHandle::open(path)}))
{
}

StartingFolder::StartingFolder(std::unique_ptr<Opened> opened) : opened_(std::move(opened)) {}
// Defaulted below the definition of Opened, since unique_ptr needs the complete type to delete it.
StartingFolder::StartingFolder(StartingFolder&&) noexcept = default;
StartingFolder& StartingFolder::operator=(StartingFolder&&) noexcept = default;
StartingFolder::~StartingFolder() = default;

StartingFolder StartingFolder::duplicate() const
{
    return StartingFolder(std::make_unique<Opened>(Opened{opened_->path, opened_->folder.open_again()}));
}

// The walk on this thread, with the statuses read ahead by threads of its
// own when asked for.
class TreeWalk::Walker {
public:
    Walker(std::string start_path, FolderHandle start, const WalkSettings& settings)
        : serial_(std::move(start_path), std::move(start), settings.max_open_folders,
                  settings.max_folders_read_ahead, settings.slow_folder_read),
          max_folders_(settings.max_folders)
    {
        if (!settings.read_statuses_ahead) return;
        try {
            // The folder limit is handed over too, because next() does no counting of its own on
            // this route.
            ahead_.emplace(serial_, StatusReadAhead::Limits{settings.max_statuses_in_flight, settings.max_folders,
                                                            folders_ahead_for_descriptor_limit(), files_ahead,
                                                            settings.read_when_reached
                                                                ? std::optional(settings.read_when_reached->identity)
                                                                : std::nullopt});
        } catch (const std::system_error&) {
            // No threads to be had: the statuses are read here, one by one.
        }
    }

    const FolderEntry* next()
    {
        if (ahead_) return current_ = ahead_->next();
        // At the limit serial_ is not asked again, so nothing more is read; a limit of 0 ends the
        // walk at the first call.
        current_ = produced_ < max_folders_ ? serial_.next() : nullptr;
        if (current_) ++produced_;
        return current_;
    }

    FileStatus status(std::size_t index) const
    {
        if (ahead_) return ahead_->status(index);
        // Needs a current folder: current_ is null before the first next() and after the end. An
        // index past the files throws std::out_of_range.
        return serial_.status(current_->files.at(index));
    }

private:
    SerialWalk serial_;
    std::size_t max_folders_;
    std::size_t produced_ = 0;
    const FolderEntry* current_ = nullptr;
    std::optional<StatusReadAhead> ahead_;  // destroyed first: its threads use serial_
};

TreeWalk::TreeWalk(std::string start_path, WalkSettings settings)
    : walker_(std::make_unique<Walker>(std::move(start_path), FolderHandle(), settings))
{
}

TreeWalk::TreeWalk(StartingFolder start, WalkSettings settings)
    : walker_(std::make_unique<Walker>(std::move(start.opened_->path), std::move(start.opened_->folder), settings))
{
}

// Moving passes on only the pointer, so the Walker, and the serial_ its threads use, stay at the
// same address.
TreeWalk::TreeWalk(TreeWalk&&) noexcept = default;
TreeWalk& TreeWalk::operator=(TreeWalk&&) noexcept = default;
TreeWalk::~TreeWalk() = default;

const FolderEntry* TreeWalk::next()
{
    return walker_->next();
}

FileStatus TreeWalk::status(std::size_t index) const
{
    return walker_->status(index);
}

TreeWalk walk_tree(std::string path, WalkSettings settings)
{
    return TreeWalk(std::move(path), settings);
}

}  // namespace listing
