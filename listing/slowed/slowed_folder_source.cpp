#include "slowed_folder_source.h"

#include "walk/folder_source.h"
#include "path_rules.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#endif

namespace listing {
namespace {

class SlowedFolderSource final : public FolderSource {
public:
    explicit SlowedFolderSource(SlowedFolders slowed) : slowed_(std::move(slowed)) {}

    std::error_code open(const std::string& path, Folder& out) const override
    {
        return opened(path, system_.open(path, out), out);
    }

    std::error_code open_child(const Folder& parent, const std::string& name, const std::string& path,
                               Folder& out) const override
    {
        return opened(path, system_.open_child(parent, name, path, out), out);
    }

    std::error_code open_parent(const Folder& folder, Folder& out) const override
    {
        if (is_slowed(folder)) wait();
        return system_.open_parent(folder, out);
    }

    std::error_code read(const Folder& folder, FolderListing& out, FailedStep& failed) const override
    {
        const bool slowed = is_slowed(folder);
        if (slowed) wait();
        if (slowed_.folder_reads) slowed_.folder_reads->fetch_add(1, std::memory_order_relaxed);
        const std::error_code reason = system_.read(folder, out, failed);
        if (slowed && !slowed_.subtree.empty()) out.device = ~out.device;  // a device of its own
        return reason;
    }

    std::error_code status(const Folder& folder, const char* name, FileStatus& out,
                           FileIdentity& identity) const override
    {
        return system_.status(folder, name, out, identity);
    }

private:
    bool in_subtree(const std::string& path) const
    {
        const std::string& top = slowed_.subtree;
        return top.empty() || path == top ||
               (path.starts_with(top) && (is_path_separator(top.back()) || is_path_separator(path[top.size()])));
    }

    // Waits for a folder opened at `path` when it is slowed, and remembers it
    // for its read; fails it when it is the failing folder.
    std::error_code opened(const std::string& path, std::error_code reason, Folder& out) const
    {
        const bool slowed = in_subtree(path);
        if (slowed) wait();
        if (path == slowed_.failing_folder) {
            out = Folder();
            return slowed_.failure;
        }
        FileIdentity identity;
        if (slowed && !reason && !slowed_.subtree.empty() && !out.identity(identity)) {
            std::lock_guard lock(mutex_);
            slowed_folders_.insert({identity.device, identity.file});
        }
        return reason;
    }

    bool is_slowed(const Folder& folder) const
    {
        if (slowed_.subtree.empty()) return true;
        FileIdentity identity;
        if (folder.identity(identity)) return false;
        std::lock_guard lock(mutex_);
        return slowed_folders_.contains({identity.device, identity.file});
    }

    void wait() const
    {
        if (slowed_.per_call <= std::chrono::microseconds::zero()) return;  // not even a yield
        std::uint64_t in_flight = 0;
        if (slowed_.most_in_flight) {
            in_flight = in_flight_.fetch_add(1) + 1;
            std::uint64_t most = slowed_.most_in_flight->load();
            while (most < in_flight && !slowed_.most_in_flight->compare_exchange_weak(most, in_flight)) {
            }
        }
        if (slowed_.spinning) {
            for (const auto end = std::chrono::steady_clock::now() + slowed_.per_call;
                 std::chrono::steady_clock::now() < end;) {
            }
        } else {
#ifdef _WIN32
            // Sleep, not a wait on an event as the thread library's sleep does:
            // under Wine every such wait is a request to its one server thread,
            // so the waits of many readers would queue there.
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(slowed_.per_call).count();
            Sleep(static_cast<DWORD>(ms));
#else
            std::this_thread::sleep_for(slowed_.per_call);
#endif
        }
        if (slowed_.most_in_flight) in_flight_.fetch_sub(1);
    }

    const SlowedFolders slowed_;
    const FolderSource& system_ = system_folder_source();
    mutable std::atomic<std::uint64_t> in_flight_{0};
    // The folders opened in the slowed subtree, by identity: a folder read
    // names no path.
    mutable std::mutex mutex_;
    mutable std::set<std::pair<std::uint64_t, std::uint64_t>> slowed_folders_;
};

}  // namespace

std::shared_ptr<const FolderSource> slowed_folder_source(SlowedFolders slowed)
{
    return std::make_shared<SlowedFolderSource>(std::move(slowed));
}

}  // namespace listing
