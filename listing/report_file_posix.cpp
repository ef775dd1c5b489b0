// The report file's system calls on POSIX systems: open with a lock that never waits, ftruncate, write with SIGPIPE held back.
#include "report_file_system.h"

#include "listing_error.h"
#include "system_calls_posix.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace listing {
namespace {

// A write to a pipe whose reader has gone fails with "Broken pipe" like any
// other failure, instead of ending the program with SIGPIPE: the signal is
// held back on this thread while writing, and one that a write raised is
// taken off again before it is let through.
class BrokenPipeHeldBack {
public:
    BrokenPipeHeldBack()
    {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
    }
    ~BrokenPipeHeldBack()
    {
        if (sigismember(&before_, SIGPIPE)) return;  // held back already by the program
        sigset_t pending;
        if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
            const timespec now{};
            sigtimedwait(&pipe_, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    BrokenPipeHeldBack(const BrokenPipeHeldBack&) = delete;
    BrokenPipeHeldBack& operator=(const BrokenPipeHeldBack&) = delete;

private:
    sigset_t pipe_, before_;
};

}  // namespace

namespace report_system {

void check_creatable(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw system_failure(cannot_create, path, std::make_error_code(std::errc::is_a_directory));
        // A pipe or a device is opened as it is: opening tells.
        if (S_ISREG(st.st_mode) && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
            throw system_failure(cannot_create, path, last_error());
        return;
    }
    if (errno != ENOENT) throw system_failure(cannot_create, path, last_error());
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (::stat(folder.c_str(), &st) != 0) throw system_failure(cannot_create, path, last_error());
    if (!S_ISDIR(st.st_mode)) throw system_failure(cannot_create, path, std::make_error_code(std::errc::not_a_directory));
    // Says "Read-only file system" for such a file system, as the open does.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        throw system_failure(cannot_create, path, last_error());
}

Opened open(const std::string& path)
{
    // Not emptied on opening: that waits for empty(). Not waiting either: a
    // pipe that no program reads fails at once (and writes wait as usual
    // once it is open).
    constexpr int flags = O_WRONLY | O_CLOEXEC | O_NONBLOCK;
    int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
    const bool created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), flags | O_CREAT, 0666);
    if (fd < 0) {
        const std::error_code reason = last_error();
        struct stat st;
        if (reason == std::errc::no_such_device_or_address && ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
            throw failure_at(cannot_create, path, "nenhum programa está lendo este pipe", reason);
        throw system_failure(cannot_create, path, reason);
    }
    struct stat st;
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 || ::fstat(fd, &st) != 0) {
        const std::error_code reason = last_error();
        ::close(fd);
        throw system_failure(cannot_create, path, reason);
    }
    // Where the file system has no locks, the report is written without one.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        throw failure_at(cannot_create, path, "outra listagem está gravando este arquivo",
                         std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return Opened{fd, created, identity_of(st)};
}

std::error_code empty(std::intptr_t handle, const std::string& path, const FileIdentity& identity)
{
    // Devices and pipes have no length to cut.
    const int fd = static_cast<int>(handle);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(fd, 0) == 0) return {};
    const std::error_code reason = last_error();
    // Some share clients cut a file by its name alone (smbnetfs gives EIO
    // for an open one): by its name then, while it still names this file.
    struct stat named;
    if (::stat(path.c_str(), &named) == 0 && identity_of(named) == identity && ::truncate(path.c_str(), 0) == 0)
        return {};
    return reason;
}

std::error_code write(std::intptr_t handle, std::string_view bytes, std::size_t& written)
{
    const BrokenPipeHeldBack held_back;
    for (;;) {
        const ssize_t n = ::write(static_cast<int>(handle), bytes.data(), bytes.size());
        if (n >= 0) {
            written = static_cast<std::size_t>(n);
            return {};
        }
        if (errno != EINTR) return last_error();
    }
}

std::error_code still_there(std::intptr_t handle, const std::string& path, const FileIdentity& identity)
{
    // The link count is not looked at: some file systems (FUSE ones) give 0
    // for every file, and the name tells a removal all the same.
    struct stat own, named;
    if (::fstat(static_cast<int>(handle), &own) != 0 || !S_ISREG(own.st_mode)) return {};
    if (::stat(path.c_str(), &named) != 0) return presence_by_name(last_error(), {}, identity);
    return presence_by_name({}, identity_of(named), identity);
}

std::error_code close(std::intptr_t handle)
{
    return ::close(static_cast<int>(handle)) == 0 ? std::error_code() : last_error();
}

void remove(const std::string& path)
{
    ::unlink(path.c_str());
}

}  // namespace report_system
}  // namespace listing
