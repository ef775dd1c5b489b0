/*
 * Opens and reads subfolders on worker threads while the caller goes on. submit() queues a Read, a
 * worker takes the oldest, fills it and sets its done flag, and the caller looks at the results or
 * the failure only after wait() or ready() says so. The mutex guards the queue and the stop flag;
 * a Read's own fields need no lock, as the done flag hands them over.
 */
#include "folder_read_ahead_posix.h"

#include <dirent.h>

namespace listing {

void read_sorted_entries(const FolderHandle& folder, std::span<char> records, std::vector<std::string>& dirs,
                         std::vector<bool>& dir_is_link, std::vector<std::string>& files)
{
    dirs.clear();
    dir_is_link.clear();
    std::size_t file_count = 0;
    folder.read_entries(records, [&](const char* name, unsigned char type) {
        bool is_dir = type == DT_DIR;
        bool is_link = type == DT_LNK;
        struct stat st;
        // Some file systems give no type, so the entry's own status, link not followed, decides.
        if (type == DT_UNKNOWN && folder.try_status(name, st, false)) {
            is_link = S_ISLNK(st.st_mode);
            is_dir = S_ISDIR(st.st_mode);
        }
        // A link whose target is missing or unreadable fails here and is listed among the files.
        if (is_link) is_dir = folder.try_status(name, st, true) && S_ISDIR(st.st_mode);
        if (is_dir) {
            dirs.emplace_back(name);
            dir_is_link.push_back(is_link);
        } else if (file_count < files.size()) {
            files[file_count++].assign(name);
        } else {
            files.emplace_back(name);
            ++file_count;
        }
    });
    // With five old names and three new files, three are overwritten and this drops the other two.
    files.resize(file_count);
}

void FolderReadAhead::Read::wait() const
{
    done.wait(false, std::memory_order_acquire);
}

FolderReadAhead::FolderReadAhead(std::size_t threads)
{
    try {
        for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
    } catch (...) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        queued_.notify_all();
        // A constructor that throws gets no destructor call, and destroying a thread still
        // joinable would end the program.
        for (std::thread& thread : threads_) thread.join();
        throw;
    }
}

FolderReadAhead::~FolderReadAhead()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

std::shared_ptr<FolderReadAhead::Read> FolderReadAhead::submit(FolderHandle parent, std::string name, std::string path)
{
    auto read = std::make_shared<Read>();
    read->parent = std::move(parent);
    read->name = std::move(name);
    read->path = std::move(path);
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(read);
    }
    queued_.notify_one();
    return read;
}

void FolderReadAhead::work()
{
    std::vector<char> records(32 * 1024);
    for (;;) {
        std::shared_ptr<Read> read;
        {
            std::unique_lock lock(mutex_);
            queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            // Stopping wins over queued work: reads left in the queue are never marked done, so
            // none may be waited for afterwards.
            if (stopping_) return;
            read = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            read->folder = read->parent.open_subfolder(read->name, read->path);
            // Closed before the entries are read, to hold one descriptor less meanwhile.
            read->parent = FolderHandle();
            read_sorted_entries(read->folder, records, read->dirs, read->dir_is_link, read->files);
        } catch (...) {
            // Kept for the caller, since an exception leaving the thread would end the program.
            read->failure = std::current_exception();
        }
        read->parent = FolderHandle();
        // Comes last: the release pairs with the acquire in wait(), making every field written
        // above visible.
        read->done.store(true, std::memory_order_release);
        read->done.notify_all();
    }
}

}  // namespace listing
