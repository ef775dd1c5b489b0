#include "report_file.h"

#include "listing_error.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace listing {
namespace {

constexpr std::size_t write_size = 256 * 1024;

}  // namespace

ReportFile::ReportFile(std::string path) : path_(std::move(path))
{
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) throw system_failure("Não foi possível criar o arquivo de relatório", path_, errno);
    buffer_.reserve(write_size + 64 * 1024);
}

ReportFile::~ReportFile()
{
    if (fd_ < 0) return;
    try {
        write_out();
    } catch (...) {
    }
    ::close(fd_);
}

void ReportFile::write_if_full()
{
    if (buffer_.size() >= write_size) write_out();
}

void ReportFile::close()
{
    write_out();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw system_failure("Não foi possível gravar o arquivo de relatório", path_, errno);
}

void ReportFile::write_out()
{
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            buffer_.erase(0, done);
            throw system_failure("Não foi possível gravar o arquivo de relatório", path_, error);
        }
        done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
}

}  // namespace listing
