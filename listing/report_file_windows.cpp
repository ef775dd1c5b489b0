#include "report_file.h"

#include "listing_error.h"
#include "system_error_windows.h"
#include "wide_text_windows.h"

#include <windows.h>

namespace listing {
namespace {

constexpr std::string_view cannot_create = "Não foi possível criar o arquivo de relatório";
constexpr std::string_view cannot_write = "Não foi possível gravar o arquivo de relatório";

HANDLE handle_of(std::intptr_t fd)
{
    return reinterpret_cast<HANDLE>(fd);
}

}  // namespace

ReportFile::ReportFile(std::string path) : path_(std::move(path))
{
    // Shared for reading only: a second run that tries to write the file
    // while this one holds it is refused. Not emptied on opening: that waits
    // for start_writing().
    const HANDLE file = CreateFileW(system_path(path_).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // The system does not say which program holds it: a viewer, a
        // spreadsheet or another listing.
        if (GetLastError() == ERROR_SHARING_VIOLATION)
            throw failure_at(cannot_create, path_, "o arquivo está aberto em outro programa",
                             std::make_error_code(std::errc::resource_unavailable_try_again));
        throw system_failure(cannot_create, path_, last_windows_error());
    }
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    fd_ = reinterpret_cast<std::intptr_t>(file);
    if (GetFileType(file) == FILE_TYPE_DISK) {
        created_ = !existed;
        BY_HANDLE_FILE_INFORMATION information;
        if (GetFileInformationByHandle(file, &information))
            identity_ = FileIdentity{information.dwVolumeSerialNumber,
                                     (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) |
                                         information.nFileIndexLow};
    }
    buffer_.reserve(write_size + 64 * 1024);
}

void ReportFile::start_writing()
{
    started_ = true;
    const HANDLE file = handle_of(fd_);
    if (GetFileType(file) == FILE_TYPE_DISK && !SetEndOfFile(file))
        throw system_failure(cannot_create, path_, last_windows_error());
}

ReportFile::~ReportFile()
{
    if (fd_ < 0) return;
    try {
        write_out();
    } catch (...) {
    }
    CloseHandle(handle_of(fd_));
    if (created_ && !started_) DeleteFileW(system_path(path_).c_str());
}

void ReportFile::close()
{
    write_out();
    const HANDLE file = handle_of(fd_);
    fd_ = -1;
    if (!CloseHandle(file)) throw system_failure(cannot_write, path_, last_windows_error());
}

// Every line break goes out as CR LF, the platform's line ending; no name or
// path holds a line break of its own on Windows.
void ReportFile::write_out()
{
    std::string bytes;
    bytes.reserve(buffer_.size() + buffer_.size() / 16);
    for (const char c : buffer_) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 30));
        if (!WriteFile(handle_of(fd_), bytes.data() + done, chunk, &written, nullptr)) {
            const std::error_code reason = last_windows_error();
            buffer_.clear();  // what went out stays; the rest is not tried again
            throw system_failure(cannot_write, path_, reason);
        }
        done += written;
    }
    buffer_.clear();
}

}  // namespace listing
