/*
 * Wraps one directory descriptor so that folders are reached from an open folder by name, not by a
 * full path again. A handle comes from open() or from another handle, and closes its descriptor
 * when destroyed or assigned over. The stored path serves messages only; system calls after the
 * first open use the descriptor. Failed calls throw with errno as the reason, except try_status,
 * which leaves errno to its caller.
 */
#include "folder_handle_posix.h"

#include "listing_error.h"
#include "path_rules.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace listing {
namespace {

// O_DIRECTORY makes opening anything but a folder fail, and O_CLOEXEC keeps the descriptor out of
// programs started later.
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

std::error_code last_error()
{
    return std::error_code(errno, std::system_category());
}

}  // namespace

FolderHandle::FolderHandle(FolderHandle&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_))
{
    // -1 marks the source as empty, so its destructor does not close the descriptor that now
    // belongs here.
    other.fd_ = -1;
}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept
{
    // Without this test, assigning a handle to itself would close the descriptor it keeps.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

FolderHandle::~FolderHandle()
{
    if (fd_ >= 0) ::close(fd_);
}

FolderHandle FolderHandle::open(const std::string& path)
{
    const int fd = ::open(path.c_str(), folder_flags);
    if (fd < 0) throw system_failure("Não foi possível abrir a pasta", path, last_error());
    return FolderHandle(fd, path);
}

FolderHandle FolderHandle::open_subfolder(const std::string& name, std::string path) const
{
    // O_NOFOLLOW: a link put in place of a folder after it was listed is not entered.
    const int fd = ::openat(fd_, name.c_str(), folder_flags | O_NOFOLLOW);
    if (fd < 0) throw system_failure("Não foi possível abrir a pasta", path, last_error());
    return FolderHandle(fd, std::move(path));
}

FolderHandle FolderHandle::open_parent(std::string path) const
{
    const int fd = ::openat(fd_, "..", folder_flags);
    if (fd < 0) throw system_failure("Não foi possível abrir a pasta", path, last_error());
    return FolderHandle(fd, std::move(path));
}

FolderHandle FolderHandle::duplicate() const
{
    // The duplicate shares one file offset with this descriptor, so entries read through either
    // are skipped by the other.
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) throw system_failure("Não foi possível abrir a pasta", path_, last_error());
    return FolderHandle(fd, path_);
}

FolderHandle FolderHandle::open_again() const
{
    // Opening "." makes a new file description, whose offset starts at the first entry.
    const int fd = ::openat(fd_, ".", folder_flags);
    if (fd < 0) throw system_failure("Não foi possível abrir a pasta", path_, last_error());
    return FolderHandle(fd, path_);
}

bool FolderHandle::try_status(const char* name, struct stat& status, bool follow_links) const noexcept
{
    return ::fstatat(fd_, name, &status, follow_links ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

FileStatus FolderHandle::status(const std::string& name, FileIdentity* identity) const
{
    struct stat st;
    if (!try_status(name.c_str(), st, true))
        throw system_failure("Não foi possível ler o estado do arquivo", join_path(path_, name), last_error());
    // Written only after the status was read, so a throw leaves the caller's identity untouched.
    if (identity) *identity = FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    // tv_sec alone: the fraction of the second is dropped.
    return FileStatus{static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec)};
}

FolderHandle::Identity FolderHandle::identity() const
{
    struct stat st;
    if (::fstat(fd_, &st) != 0) throw system_failure("Não foi possível ler o estado da pasta", path_, last_error());
    return Identity{st.st_dev, st.st_ino};
}

std::size_t FolderHandle::read_records(std::span<char> buffer) const
{
    for (;;) {
        const ssize_t n = ::getdents64(fd_, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        // A signal may interrupt the call before anything is read; it is then simply repeated.
        if (errno != EINTR) throw system_failure("Não foi possível ler a pasta", path_, last_error());
    }
}

}  // namespace listing
