#pragma once

// The report file's system calls, one platform's in each of
// report_file_posix.cpp and report_file_windows.cpp.

#include "file_status.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace listing::report_system {

// What a line break is written as in the file.
#ifdef _WIN32
inline constexpr std::string_view line_break = "\r\n";
#else
inline constexpr std::string_view line_break = "\n";
#endif

// The wording of every failure to create the report file.
inline constexpr std::string_view cannot_create = "Não foi possível criar o arquivo de relatório";

struct Opened {
    std::intptr_t handle;  // the platform's descriptor or handle
    bool created;          // it did not exist before
    FileIdentity identity;
};

// Whether the file could be created, or opened for writing, without
// creating or changing anything: its folder is a folder this user may
// write in on a file system that is not read-only, or the file exists and
// may be written. Throws ListingError naming the path, as open() would.
void check_creatable(const std::string& path);
// Creates or opens the file without emptying it, held against a second
// run writing it. Throws ListingError naming the path; untouched then.
Opened open(const std::string& path);
// Empties the file opened at `path` as `identity` (nothing to do for a pipe
// or a device).
std::error_code empty(std::intptr_t handle, const std::string& path, const FileIdentity& identity);
// Writes some of `bytes`, at least one; `written` says how many.
std::error_code write(std::intptr_t handle, std::string_view bytes, std::size_t& written);
// Whether the file opened as `identity` is still the one `path` names and
// still linked (a pipe or a device always is): the reason it is not, so
// that a report removed while it was written is no success.
std::error_code still_there(std::intptr_t handle, const std::string& path, const FileIdentity& identity);
// What still_there() makes of reading the status of the report's path (the
// failure of that read, else the identity read): gone only where the name
// names nothing any more ("no such file"), or another file
// (walk_errc::report_replaced); where the system cannot tell (the read
// refused), the report counts as there.
std::error_code presence_by_name(const std::error_code& read_failure, const FileIdentity& named,
                                 const FileIdentity& opened);
std::error_code close(std::intptr_t handle);
void remove(const std::string& path);

}  // namespace listing::report_system
