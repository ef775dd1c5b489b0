// The report file's system calls on Windows: CreateFileW shared for reading only, SetEndOfFile, WriteFile.
#include "report_file_system.h"

#include "file_information_windows.h"
#include "listing_error.h"
#include "system_error_windows.h"
#include "wide_text_windows.h"

#include <algorithm>
#include <windows.h>

namespace listing::report_system {
namespace {

HANDLE handle_of(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

void check_creatable(const std::string& path)
{
    const std::wstring system = system_path(path);
    const auto fails = [&](DWORD error) { throw system_failure(cannot_create, path, windows_error(error)); };
    const DWORD attributes = GetFileAttributesW(system.c_str());
    std::wstring folder = system;
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) fails(ERROR_ACCESS_DENIED);
        if (attributes & FILE_ATTRIBUTE_READONLY) fails(ERROR_ACCESS_DENIED);
    } else {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) fails(error);
        folder.resize(folder.find_last_of(L'\\') + 1);
        const DWORD folder_attributes = GetFileAttributesW(folder.c_str());
        if (folder_attributes == INVALID_FILE_ATTRIBUTES) fails(GetLastError());
        if (!(folder_attributes & FILE_ATTRIBUTE_DIRECTORY)) fails(ERROR_PATH_NOT_FOUND);
    }
    // A volume mounted read-only (a write-protected share or medium).
    wchar_t volume[MAX_PATH + 1];
    DWORD flags = 0;
    if (GetVolumePathNameW(system.c_str(), volume, MAX_PATH + 1) &&
        GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
        (flags & FILE_READ_ONLY_VOLUME))
        fails(ERROR_WRITE_PROTECT);
}

Opened open(const std::string& path)
{
    // Shared for reading only: a second run that tries to write the file
    // while this one holds it is refused. Not emptied on opening: that waits
    // for empty().
    const HANDLE file = CreateFileW(system_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // The system does not say which program holds it: a viewer, a
        // spreadsheet or another listing.
        if (GetLastError() == ERROR_SHARING_VIOLATION)
            throw failure_at(cannot_create, path, "o arquivo está aberto em outro programa",
                             std::make_error_code(std::errc::resource_unavailable_try_again));
        throw system_failure(cannot_create, path, last_windows_error());
    }
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    Opened opened{reinterpret_cast<std::intptr_t>(file), false, {}};
    if (GetFileType(file) == FILE_TYPE_DISK) {
        opened.created = !existed;
        BY_HANDLE_FILE_INFORMATION information;
        if (GetFileInformationByHandle(file, &information))
            opened.identity = identity_of(information);
    }
    return opened;
}

std::error_code empty(std::intptr_t handle, const std::string&, const FileIdentity&)
{
    const HANDLE file = handle_of(handle);
    if (GetFileType(file) == FILE_TYPE_DISK && !SetEndOfFile(file)) return last_windows_error();
    return {};
}

std::error_code write(std::intptr_t handle, std::string_view bytes, std::size_t& written)
{
    DWORD done = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 30));
    if (!WriteFile(handle_of(handle), bytes.data(), chunk, &done, nullptr)) return last_windows_error();
    written = done;
    return {};
}

std::error_code still_there(std::intptr_t handle, const std::string& path, const FileIdentity& identity)
{
    // Opened without delete sharing, the file cannot be removed or renamed
    // while it is written; what the system cannot tell is taken as there.
    const HANDLE file = handle_of(handle);
    BY_HANDLE_FILE_INFORMATION own;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &own)) return {};
    const HANDLE named = CreateFileW(system_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (named == INVALID_HANDLE_VALUE) return presence_by_name(last_windows_error(), {}, identity);
    BY_HANDLE_FILE_INFORMATION information;
    const bool read = GetFileInformationByHandle(named, &information);
    CloseHandle(named);
    return read ? presence_by_name({}, identity_of(information), identity) : std::error_code();
}

std::error_code close(std::intptr_t handle)
{
    return CloseHandle(handle_of(handle)) ? std::error_code() : last_windows_error();
}

void remove(const std::string& path)
{
    DeleteFileW(system_path(path).c_str());
}

}  // namespace listing::report_system
