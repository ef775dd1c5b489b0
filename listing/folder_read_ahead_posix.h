#pragma once

#include "folder_handle_posix.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace listing {

// Reads a folder's entries, sorted by the walk's rules: into `dirs` every
// folder and every link to a folder (marked in `dir_is_link`), into `files`
// everything else. The names in `files` overwrite those already there, so
// that their memory is reused from one folder to the next.
void read_sorted_entries(const FolderHandle& folder, std::span<char> records, std::vector<std::string>& dirs,
                         std::vector<bool>& dir_is_link, std::vector<std::string>& files);

// Subfolders opened and read ahead of a walk, on threads of their own: on a
// network share each open and each read is a round trip, and many overlap.
class FolderReadAhead {
public:
    // One subfolder opened and read, or the failure that doing so met.
    struct Read {
        FolderHandle folder;
        std::vector<std::string> dirs, files;
        std::vector<bool> dir_is_link;
        std::exception_ptr failure;

        // Waits until it is done.
        void wait() const;
        bool ready() const { return done.load(std::memory_order_acquire); }

    private:
        friend class FolderReadAhead;
        FolderHandle parent;  // a descriptor of its own, closed once the subfolder is open
        std::string name, path;
        std::atomic<bool> done{false};
    };

    // Throws std::system_error when a thread cannot be started.
    explicit FolderReadAhead(std::size_t threads);
    // Stops the threads and waits for them.
    ~FolderReadAhead();

    // Opens `name` in `parent` and reads it, soon; `path` is its path, for messages.
    std::shared_ptr<Read> submit(FolderHandle parent, std::string name, std::string path);

private:
    void work();

    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::shared_ptr<Read>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace listing
