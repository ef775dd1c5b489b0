// The walk's system calls on Windows: FindFirstFileExW over the long form of each folder's path, sizes and times with the names.
#include "folder_source.h"

#include "file_information_windows.h"
#include "listing_error.h"
#include "path_rules.h"
#include "system_error_windows.h"
#include "utf8.h"
#include "wide_text_windows.h"

#include <cstdint>
#include <windows.h>

namespace listing {
namespace {

// A search handle, closed on destruction.
class Search {
public:
    explicit Search(HANDLE handle) : handle_(handle) {}
    ~Search()
    {
        if (handle_ != INVALID_HANDLE_VALUE) FindClose(handle_);
    }
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

FileStatus status_of(const FILETIME& modified, DWORD size_high, DWORD size_low)
{
    constexpr std::int64_t ticks_per_second = 10'000'000;
    constexpr std::int64_t epoch_in_ticks = 116444736000000000;  // 1601 to 1970
    const auto ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(modified.dwHighDateTime) << 32) |
                                                 modified.dwLowDateTime) -
                       epoch_in_ticks;
    // Whole seconds, the fraction dropped towards the earlier second.
    const std::int64_t seconds = ticks >= 0 ? ticks / ticks_per_second : -((-ticks + ticks_per_second - 1) / ticks_per_second);
    return FileStatus{(static_cast<std::uint64_t>(size_high) << 32) | size_low, seconds};
}

// Opens the file or folder at `path` (long form) for its attributes, links
// followed, and reads them.
std::error_code information_of(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& information)
{
    const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return last_windows_error();
    const bool read = GetFileInformationByHandle(file, &information);
    const std::error_code reason = read ? std::error_code() : last_windows_error();
    CloseHandle(file);
    return reason;
}

std::error_code folder_identity(const std::wstring& path, FileIdentity& identity)
{
    BY_HANDLE_FILE_INFORMATION information;
    if (const std::error_code reason = information_of(path, information)) return reason;
    if (!(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return windows_error(ERROR_DIRECTORY);
    identity = identity_of(information);
    return {};
}

}  // namespace

Folder::Folder(Folder&& other) noexcept = default;
Folder& Folder::operator=(Folder&& other) noexcept = default;
Folder::~Folder() = default;

Folder::operator bool() const noexcept
{
    return !path_.empty();
}

std::error_code Folder::identity(FileIdentity& out) const
{
    return folder_identity(path_, out);
}

std::error_code Folder::open_again(const std::string&, Folder& out) const
{
    // A search reads from the start whatever was read before; the identity
    // it was opened with is checked as it is read.
    out.path_ = path_;
    out.confirm_ = confirm_;
    return {};
}

class SystemFolderSource final : public FolderSource {
public:
    // Nothing is opened until the folder is read: the search does it.
    std::error_code open(const std::string& path, Folder& out) const override
    {
        out = Folder();
        out.path_ = system_path(path);
        return {};
    }

    std::error_code open_child(const Folder& parent, const std::string& name, const std::string&,
                               Folder& out) const override
    {
        out = Folder();
        out.path_ = parent.path_;
        append_system_name(out.path_, name);
        return {};
    }

    std::error_code open_parent(const Folder& folder, Folder& out) const override
    {
        out = Folder();
        out.path_ = folder.path_.substr(0, folder.path_.find_last_of(L'\\'));
        return {};
    }

    std::error_code read(const Folder& folder, FolderListing& out, FailedStep& failed) const override
    {
        failed = FailedStep::open_folder;
        if (folder.confirm_) {
            FileIdentity identity;
            if (const std::error_code reason = folder_identity(folder.path_, identity)) return reason;
            if (identity != *folder.confirm_) return make_error_code(walk_errc::folder_replaced);
        }
        std::wstring pattern = folder.path_;
        append_system_name(pattern, "*");
        WIN32_FIND_DATAW found;
        Search search(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                       FIND_FIRST_EX_LARGE_FETCH));
        if (search.get() == INVALID_HANDLE_VALUE) {
            // A drive root has no "." entry: an empty one lists nothing at all.
            if (GetLastError() == ERROR_FILE_NOT_FOUND) return {};
            return last_windows_error();
        }
        std::string utf8;
        do {
            const std::wstring_view name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const bool is_link = found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
            to_utf8(name, utf8);
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                out.add_dir(utf8, is_link);  // a link or a junction: named, never entered
            } else {
                out.add_file(utf8);
                out.statuses.push_back(status_of(found.ftLastWriteTime, found.nFileSizeHigh, found.nFileSizeLow));
                out.file_is_link.push_back(is_link);
            }
        } while (FindNextFileW(search.get(), &found));
        failed = FailedStep::read_folder;
        if (GetLastError() != ERROR_NO_MORE_FILES) return last_windows_error();
        return {};
    }

    std::error_code status(const Folder& folder, const char* name, FileStatus& out,
                           FileIdentity& identity) const override
    {
        std::wstring path = folder.path_;
        append_system_name(path, name);
        BY_HANDLE_FILE_INFORMATION information;
        if (const std::error_code reason = information_of(path, information)) return reason;
        out = status_of(information.ftLastWriteTime, information.nFileSizeHigh, information.nFileSizeLow);
        identity = identity_of(information);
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
    std::wstring system = system_path(path);
    // A search first, for the reason a walk would meet.
    std::wstring pattern = system;
    append_system_name(pattern, "*");
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    // A drive root has no "." entry: an empty one lists nothing at all.
    if (search == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND) return last_windows_error();
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
    FileIdentity identity;
    if (const std::error_code reason = folder_identity(system, identity)) return reason;
    out = Folder();
    out.path_ = std::move(system);
    out.confirm_ = identity;
    return {};
}

std::size_t folder_descriptor_budget()
{
    return SIZE_MAX;  // an open folder holds a path, not a handle
}

}  // namespace listing
