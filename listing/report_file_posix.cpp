#include "report_file.h"

#include "listing_error.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace listing {
namespace {

constexpr std::string_view cannot_create = "Não foi possível criar o arquivo de relatório";
constexpr std::string_view cannot_write = "Não foi possível gravar o arquivo de relatório";

std::error_code last_error()
{
    return std::error_code(errno, std::system_category());
}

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

ReportFile::ReportFile(std::string path) : path_(std::move(path))
{
    // Not emptied on opening: that waits for start_writing(). Not waiting
    // either: a pipe that no program reads fails at once (and writes wait
    // as usual once it is open).
    constexpr int flags = O_WRONLY | O_CLOEXEC | O_NONBLOCK;
    int fd = ::open(path_.c_str(), flags | O_CREAT | O_EXCL, 0666);
    created_ = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = ::open(path_.c_str(), flags | O_CREAT, 0666);
    if (fd < 0) {
        const std::error_code reason = last_error();
        struct stat st;
        if (reason == std::errc::no_such_device_or_address && ::stat(path_.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
            throw failure_at(cannot_create, path_, "nenhum programa está lendo este pipe", reason);
        throw system_failure(cannot_create, path_, reason);
    }
    fd_ = fd;
    struct stat st;
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 || ::fstat(fd, &st) != 0) {
        const std::error_code reason = last_error();
        ::close(fd);
        fd_ = -1;
        throw system_failure(cannot_create, path_, reason);
    }
    identity_ = FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    // Where the file system has no locks, the report is written without one.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        fd_ = -1;
        throw failure_at(cannot_create, path_, "outra listagem está gravando este arquivo",
                         std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    buffer_.reserve(write_size + 64 * 1024);
}

void ReportFile::start_writing()
{
    started_ = true;
    // Devices and pipes have no length to cut.
    const int fd = static_cast<int>(fd_);
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0)
        throw system_failure(cannot_create, path_, last_error());
}

ReportFile::~ReportFile()
{
    if (fd_ < 0) return;
    try {
        write_out();
    } catch (...) {
    }
    ::close(static_cast<int>(fd_));
    if (created_ && !started_) ::unlink(path_.c_str());
}

void ReportFile::close()
{
    write_out();
    const int fd = static_cast<int>(fd_);
    fd_ = -1;
    if (::close(fd) != 0) throw system_failure(cannot_write, path_, last_error());
}

void ReportFile::write_out()
{
    if (buffer_.empty()) return;
    const BrokenPipeHeldBack held_back;
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t n = ::write(static_cast<int>(fd_), buffer_.data() + done, buffer_.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::error_code reason = last_error();
            buffer_.erase(0, done);
            throw system_failure(cannot_write, path_, reason);
        }
        done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
}

}  // namespace listing
