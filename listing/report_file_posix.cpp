#include "report_file.h"

#include "listing_error.h"

#include <cerrno>
#include <fcntl.h>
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

}  // namespace

ReportFile::ReportFile(std::string path) : path_(std::move(path))
{
    // Not truncated on opening: the file is emptied only once this run holds it.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) throw system_failure(cannot_create, path_, last_error());
    const int fd = static_cast<int>(fd_);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        fd_ = -1;
        throw failure_at(cannot_create, path_, "outra listagem está gravando este arquivo",
                         std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    // Where the file system has no locks, the report is written without one.
    // Devices and pipes have no length to cut.
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
        const std::error_code reason = last_error();
        ::close(fd);
        fd_ = -1;
        throw system_failure(cannot_create, path_, reason);
    }
    buffer_.reserve(write_size + 64 * 1024);
}

ReportFile::~ReportFile()
{
    if (fd_ < 0) return;
    try {
        write_out();
    } catch (...) {
    }
    ::close(static_cast<int>(fd_));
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
