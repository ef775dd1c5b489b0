#include "slowed_folder_source.h"

#include "folder_source.h"

#include <thread>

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
        return system_.read(folder, out, failed);
    }

    std::error_code status(const Folder& folder, const std::string& name, FileStatus& out,
                           FileIdentity& identity) const override
    {
        return system_.status(folder, name, out, identity);
    }

private:
    void wait() const { std::this_thread::sleep_for(slowed_.per_call); }

    const SlowedFolders slowed_;
    const FolderSource& system_ = system_folder_source();
};

}  // namespace

std::shared_ptr<const FolderSource> slowed_folder_source(SlowedFolders slowed)
{
    return std::make_shared<SlowedFolderSource>(std::move(slowed));
}

}  // namespace listing
