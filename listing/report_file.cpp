#include "report_file.h"

#include "listing_error.h"
#include "report_file_system.h"

#include <utility>

namespace listing {
namespace {

constexpr std::string_view cannot_write = "Não foi possível gravar o arquivo de relatório";

}  // namespace

ReportFile::ReportFile(std::string path) : path_(std::move(path))
{
    // Before the file is opened: memory running out must not leave it open,
    // and locked, with no destructor to close it.
    buffer_.reserve(write_size + 64 * 1024);
    const report_system::Opened opened = report_system::open(path_);
    fd_ = opened.handle;
    created_ = opened.created;
    identity_ = opened.identity;
}

ReportFile::~ReportFile()
{
    if (fd_ < 0) return;
    try {
        write_out();
    } catch (...) {
    }
    report_system::close(fd_);
    if (created_ && !started_) report_system::remove(path_);
}

void ReportFile::check_creatable(const std::string& path)
{
    report_system::check_creatable(path);
}

void ReportFile::start_writing()
{
    started_ = true;
    if (const std::error_code reason = report_system::empty(fd_, path_, identity_))
        throw system_failure(report_system::cannot_create, path_, reason);
}

void ReportFile::close()
{
    write_out();
    // A report removed, or put aside for another file of its name, while it
    // was written is lost: the run fails as if it could not be created.
    // Looked at while the file is still ours: memory running out in it
    // leaves the file to the destructor to close.
    const std::error_code gone = report_system::still_there(fd_, path_, identity_);
    const std::intptr_t fd = std::exchange(fd_, -1);
    const std::error_code reason = report_system::close(fd);
    if (gone) throw system_failure(report_system::cannot_create, path_, gone);
    if (reason) throw system_failure(cannot_write, path_, reason);
}

void ReportFile::write_out()
{
    if (buffer_.empty()) return;
    std::string_view bytes = buffer_;
    std::string converted;
    // No name or path holds a line break of its own where a break is two
    // characters (Windows), so every one is converted.
    if constexpr (report_system::line_break != "\n") {
        converted.reserve(buffer_.size() + buffer_.size() / 16);
        for (const char c : buffer_) {
            if (c == '\n') converted += report_system::line_break;
            else converted += c;
        }
        bytes = converted;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        std::size_t written = 0;
        if (const std::error_code reason = report_system::write(fd_, bytes.substr(done), written)) {
            // What went out stays; the rest is not tried again.
            buffer_.clear();
            throw system_failure(cannot_write, path_, reason);
        }
        done += written;
    }
    buffer_.clear();
}

}  // namespace listing

namespace listing::report_system {

std::error_code presence_by_name(const std::error_code& read_failure, const FileIdentity& named,
                                 const FileIdentity& opened)
{
    const std::error_code gone = std::make_error_code(std::errc::no_such_file_or_directory);
    if (read_failure)
        return read_failure == std::errc::no_such_file_or_directory || read_failure == std::errc::not_a_directory
                   ? gone
                   : std::error_code();
    return named == opened ? std::error_code() : make_error_code(walk_errc::report_replaced);
}

}  // namespace listing::report_system
