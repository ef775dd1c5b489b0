// The walk's system calls on Linux: openat, getdents64 and fstatat, relative to open folders.
#include "folder_source.h"

#include "listing_error.h"
#include "path_rules.h"
#include "system_calls_posix.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <utility>

namespace listing {
namespace {

constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

bool is_dot_or_dot_dot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Files the entry of a folder listing under its kind.
void add_entry(int folder, const struct dirent64& record, FolderListing& out)
{
    const char* name = record.d_name;
    if (is_dot_or_dot_dot(name)) return;
    // The kind comes with the name, but for a link (whose target decides)
    // and on file systems that do not give it.
    bool is_dir = record.d_type == DT_DIR;
    bool is_link = record.d_type == DT_LNK;
    struct stat st;
    if (record.d_type == DT_UNKNOWN && ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        is_link = S_ISLNK(st.st_mode);
        is_dir = S_ISDIR(st.st_mode);
    }
    if (is_link) is_dir = ::fstatat(folder, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    if (is_dir) out.add_dir(name, is_link);
    else out.add_file(name);
}

// A folder of a process or task that has ended, on the process file system,
// fails with ESRCH (its /proc/PID goes as it is read) or EINVAL (a zombie's
// /proc/PID/task/PID/net cannot be read as a folder): it is gone, as a folder
// removed is. Anywhere else either is a failing device (a share answering
// "invalid parameter"), and stays the failure it is.
std::error_code gone_if_its_process_ended(int folder, std::error_code reason)
{
    // An open or read that succeeded costs no comparison across categories.
    if (!reason || (reason != std::errc::no_such_process && reason != std::errc::invalid_argument)) return reason;
    struct statfs system;
    if (::fstatfs(folder, &system) == 0 && system.f_type == PROC_SUPER_MAGIC)
        return std::make_error_code(std::errc::no_such_file_or_directory);
    return reason;
}

}  // namespace

Folder::Folder(Folder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Folder& Folder::operator=(Folder&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Folder::~Folder()
{
    if (fd_ >= 0) ::close(fd_);
}

Folder::operator bool() const noexcept
{
    return fd_ >= 0;
}

std::error_code Folder::identity(FileIdentity& out) const
{
    struct stat st;
    if (::fstat(fd_, &st) != 0) return gone_if_its_process_ended(fd_, last_error());
    out = identity_of(st);
    return {};
}

std::error_code Folder::open_again(const std::string& path, Folder& out) const
{
    // By its path, not as "." in this one: that needs the right to search
    // the folder, which a folder that may only be read does not give. Not a
    // duplicate either: that shares this one's reading position, and a
    // share (sshfs, smbnetfs) lists nothing from a position set back.
    Folder again;
    if (const int fd = ::open(path.c_str(), folder_flags); fd >= 0) again.fd_ = fd;
    else return last_error();
    // Compared while this one is open: a share's client may number a folder
    // anew once nothing holds it.
    FileIdentity first, second;
    if (const std::error_code reason = identity(first)) return reason;
    if (const std::error_code reason = again.identity(second)) return reason;
    if (first != second) return make_error_code(walk_errc::folder_replaced);
    out = std::move(again);
    return {};
}

class SystemFolderSource final : public FolderSource {
public:
    std::error_code open(const std::string& path, Folder& out) const override
    {
        return take(::open(path.c_str(), folder_flags), out);
    }

    std::error_code open_child(const Folder& parent, const std::string& name, const std::string&,
                               Folder& out) const override
    {
        // O_NOFOLLOW: a link put in place of a folder after it was listed is not entered.
        return gone_if_its_process_ended(parent.fd_, take(::openat(parent.fd_, name.c_str(), folder_flags | O_NOFOLLOW), out));
    }

    std::error_code open_parent(const Folder& folder, Folder& out) const override
    {
        return gone_if_its_process_ended(folder.fd_, take(::openat(folder.fd_, "..", folder_flags), out));
    }

    std::error_code read(const Folder& folder, FolderListing& out, FailedStep& failed) const override
    {
        return gone_if_its_process_ended(folder.fd_, read_entries(folder, out, failed));
    }

    std::error_code status(const Folder& folder, const char* name, FileStatus& out,
                           FileIdentity& identity) const override
    {
        struct stat st;
        if (::fstatat(folder.fd_, name, &st, 0) != 0) return last_error();
        identity = identity_of(st);
        // tv_sec alone: the fraction of the second is dropped.
        out = FileStatus{static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec)};
        return {};
    }

private:
    static std::error_code read_entries(const Folder& folder, FolderListing& out, FailedStep& failed)
    {
        failed = FailedStep::read_folder;
        struct stat own;
        if (::fstat(folder.fd_, &own) != 0) return last_error();
        out.device = static_cast<std::uint64_t>(own.st_dev);
        alignas(struct dirent64) char records[32 * 1024];
        for (;;) {
            const ssize_t filled = ::getdents64(folder.fd_, records, sizeof records);
            if (filled < 0) {
                if (errno == EINTR) continue;
                return last_error();
            }
            if (filled == 0) break;
            for (ssize_t at = 0; at < filled;) {
                const auto* record = reinterpret_cast<const struct dirent64*>(records + at);
                at += record->d_reclen;
                add_entry(folder.fd_, *record, out);
            }
        }
        return {};
    }

    static std::error_code take(int fd, Folder& out)
    {
        if (fd < 0) return last_error();
        out = Folder();
        out.fd_ = fd;
        return {};
    }
};

const FolderSource& system_folder_source()
{
    static const SystemFolderSource source;
    return source;
}

std::error_code open_starting_folder(const std::string& path, Folder& out)
{
    return system_folder_source().open(path, out);
}

namespace {

// Descriptors open now, where the system tells (Linux); 0 elsewhere.
std::size_t descriptors_open()
{
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return 0;
    std::size_t open = 0;
    while (const dirent* entry = ::readdir(folder))
        if (!is_dot_or_dot_dot(entry->d_name)) ++open;
    ::closedir(folder);
    return open > 0 ? open - 1 : 0;  // less the listing's own
}

}  // namespace

std::size_t folder_descriptor_budget()
{
    constexpr std::size_t most = 1024;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return most;
    const auto allowed = static_cast<std::size_t>(limit.rlim_cur);
    const std::size_t open = std::min(descriptors_open(), allowed);
    return std::clamp<std::size_t>((allowed - open) / 2, 1, most);
}

}  // namespace listing
