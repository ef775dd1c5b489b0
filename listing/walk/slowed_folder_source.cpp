#include "slowed_folder_source.h"

#include "folder_source.h"

#include <thread>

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
        wait();
        if (path == slowed_.failing_folder) return slowed_.failure;
        return system_.open(path, out);
    }

    std::error_code open_child(const Folder& parent, const std::string& name, const std::string& path,
                               Folder& out) const override
    {
        wait();
        if (path == slowed_.failing_folder) return slowed_.failure;
        return system_.open_child(parent, name, path, out);
    }

    std::error_code open_parent(const Folder& folder, Folder& out) const override
    {
        return system_.open_parent(folder, out);
    }

    std::error_code read(const Folder& folder, FolderListing& out, FolderStep& failed) const override
    {
        wait();
        if (slowed_.folder_reads) slowed_.folder_reads->fetch_add(1, std::memory_order_relaxed);
        return system_.read(folder, out, failed);
    }

    std::error_code status(const Folder& folder, const char* name, FileStatus& out,
                           FileIdentity& identity) const override
    {
        return system_.status(folder, name, out, identity);
    }

private:
    void wait() const
    {
        if (slowed_.per_call <= std::chrono::microseconds::zero()) return;  // not even a yield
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

    const SlowedFolders slowed_;
    const FolderSource& system_ = system_folder_source();
};

}  // namespace

std::shared_ptr<const FolderSource> slowed_folder_source(SlowedFolders slowed)
{
    return std::make_shared<SlowedFolderSource>(std::move(slowed));
}

}  // namespace listing
