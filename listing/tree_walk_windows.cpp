#include "tree_walk.h"

#include "listing_error.h"
#include "path_rules.h"
#include "system_error_windows.h"
#include "wide_text_windows.h"

#include <new>
#include <optional>
#include <stdexcept>
#include <vector>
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

// The identity of the folder at `path` (long form), or why it cannot be had.
std::error_code folder_identity(const std::wstring& path, FileIdentity& identity)
{
    const HANDLE folder = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return last_windows_error();
    BY_HANDLE_FILE_INFORMATION information;
    const bool read = GetFileInformationByHandle(folder, &information);
    const std::error_code reason = read ? std::error_code() : last_windows_error();
    CloseHandle(folder);
    if (!read) return reason;
    if (!(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return windows_error(ERROR_DIRECTORY);
    identity = FileIdentity{information.dwVolumeSerialNumber,
                            (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
    return {};
}

constexpr std::string_view cannot_open = "Não foi possível abrir a pasta";

}  // namespace

// The chosen folder by its identity: Windows walks by path, so a walk checks
// that the path still leads to this folder before it reads it.
struct StartingFolder::Opened {
    std::string path;
    std::wstring system_path;
    FileIdentity identity;
};

StartingFolder::StartingFolder(std::string path)
{
    std::wstring system = system_path(path);
    // A search first, for the reason a walk would meet.
    std::wstring pattern = system;
    append_system_name(pattern, "*");
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    // A drive root has no "." entry: an empty one lists nothing at all.
    if (search == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND)
        throw system_failure(cannot_open, path, last_windows_error());
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
    FileIdentity identity;
    if (const std::error_code reason = folder_identity(system, identity)) throw system_failure(cannot_open, path, reason);
    opened_ = std::make_unique<Opened>(Opened{std::move(path), std::move(system), identity});
}

StartingFolder::StartingFolder(std::unique_ptr<Opened> opened) : opened_(std::move(opened)) {}
StartingFolder::StartingFolder(StartingFolder&&) noexcept = default;
StartingFolder& StartingFolder::operator=(StartingFolder&&) noexcept = default;
StartingFolder::~StartingFolder() = default;

StartingFolder StartingFolder::duplicate() const
{
    return StartingFolder(std::make_unique<Opened>(*opened_));
}

// The walk through FindFirstFileExW: sizes and times come with the names, so
// only a link to a file costs a status read of its own (its target's). Every
// call takes the long form of the folder's full path, built name by name
// beside the path shown.
class TreeWalk::Walker {
public:
    Walker(std::string start_path, std::optional<StartingFolder::Opened> start, const WalkSettings& settings)
        : start_path_(std::move(start_path)), start_(std::move(start)), max_folders_(settings.max_folders)
    {
        if (settings.read_when_reached) read_when_reached_ = to_wide(settings.read_when_reached->name);
    }

    const FolderEntry* next()
    {
        try {
            if (produced_ == max_folders_) return nullptr;
            if (!started_) {
                started_ = true;
                entry_.root = start_path_;
                system_root_ = start_ ? start_->system_path : system_path(start_path_);
                check_still_there();
                read_folder();  // the starting folder's failure ends the walk
                ++produced_;
                return &entry_;
            }
            return following();
        } catch (const std::bad_alloc&) {
            throw out_of_memory(entry_.root);
        }
    }

    FileStatus status(std::size_t index) const
    {
        const Entry& file = statuses_.at(index);
        if (!file.read_when_reached) return file.status;
        // A link to a file shows its target's size and time; the report
        // the size it has now.
        std::wstring path = system_root_;
        append_system_name(path, entry_.files[index]);
        const HANDLE target = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        BY_HANDLE_FILE_INFORMATION information;
        const bool read = target != INVALID_HANDLE_VALUE && GetFileInformationByHandle(target, &information);
        const std::error_code reason = last_windows_error();
        if (target != INVALID_HANDLE_VALUE) CloseHandle(target);
        if (!read)
            throw system_failure("Não foi possível ler o estado do arquivo", join_path(entry_.root, entry_.files[index]),
                                 reason);
        return status_of(information.ftLastWriteTime, information.nFileSizeHigh, information.nFileSizeLow);
    }

private:
    struct Entry {
        FileStatus status;
        bool read_when_reached = false;  // a link, or maybe the report
    };
    // A folder whose subfolders are still to be walked.
    struct Frame {
        std::size_t root_size, system_root_size;
        std::vector<std::string> subfolders;  // links to folders left out
        std::size_t next_subfolder = 0;
    };

    // The chosen folder opened before is still the one at its path.
    void check_still_there() const
    {
        if (!start_) return;
        FileIdentity identity;
        if (const std::error_code reason = folder_identity(system_root_, identity))
            throw system_failure(cannot_open, entry_.root, reason);
        if (identity != start_->identity)
            throw failure_at(cannot_open, entry_.root, "a pasta foi trocada por outra durante a listagem",
                             windows_error(ERROR_PATH_NOT_FOUND));
    }

    const FolderEntry* following()
    {
        leave_current();
        while (!stack_.empty()) {
            Frame& top = stack_.back();
            const std::string& name = top.subfolders[top.next_subfolder++];
            entry_.root.resize(top.root_size);
            append_path_component(entry_.root, name);
            system_root_.resize(top.system_root_size);
            append_system_name(system_root_, name);
            if (top.next_subfolder == top.subfolders.size()) stack_.pop_back();
            try {
                read_folder();
            } catch (const ListingError& error) {
                if (!is_folder_left_out(error.reason())) throw;
                continue;  // left out, with everything below it
            }
            ++produced_;
            return &entry_;
        }
        return nullptr;
    }

    // Reads the folder at entry_.root into entry_; throws when it cannot.
    void read_folder()
    {
        entry_.dirs.clear();
        entry_.files.clear();
        dir_is_link_.clear();
        statuses_.clear();
        std::wstring pattern = system_root_;
        append_system_name(pattern, "*");
        WIN32_FIND_DATAW found;
        Search search(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                       FIND_FIRST_EX_LARGE_FETCH));
        if (search.get() == INVALID_HANDLE_VALUE) {
            // A drive root has no "." entry: an empty one lists nothing at all.
            if (GetLastError() == ERROR_FILE_NOT_FOUND) return;
            throw system_failure(cannot_open, entry_.root, last_windows_error());
        }
        do {
            const std::wstring_view name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const bool is_link = found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                entry_.dirs.push_back(to_utf8(name));
                dir_is_link_.push_back(is_link);  // a link or a junction: named, never entered
            } else {
                entry_.files.push_back(to_utf8(name));
                const bool maybe_report =
                    name.size() == read_when_reached_.size() && !read_when_reached_.empty() &&
                    CompareStringOrdinal(name.data(), static_cast<int>(name.size()), read_when_reached_.data(),
                                         static_cast<int>(read_when_reached_.size()), TRUE) == CSTR_EQUAL;
                statuses_.push_back(Entry{status_of(found.ftLastWriteTime, found.nFileSizeHigh, found.nFileSizeLow),
                                          is_link || maybe_report});
            }
        } while (FindNextFileW(search.get(), &found));
        if (GetLastError() != ERROR_NO_MORE_FILES)
            throw system_failure("Não foi possível ler a pasta", entry_.root, last_windows_error());
    }

    void leave_current()
    {
        std::vector<std::string> subfolders;
        for (std::size_t i = 0; i < entry_.dirs.size(); ++i)
            if (!dir_is_link_[i]) subfolders.push_back(std::move(entry_.dirs[i]));
        if (!subfolders.empty())
            stack_.push_back(Frame{entry_.root.size(), system_root_.size(), std::move(subfolders)});
    }

    std::string start_path_;
    std::optional<StartingFolder::Opened> start_;
    std::size_t max_folders_;
    std::size_t produced_ = 0;
    bool started_ = false;
    FolderEntry entry_;
    std::wstring system_root_;       // entry_.root as the system calls take it
    std::wstring read_when_reached_;  // the name of a file whose status is read when reached
    std::vector<bool> dir_is_link_;  // one per name in entry_.dirs
    std::vector<Entry> statuses_;    // one per name in entry_.files
    std::vector<Frame> stack_;
};

TreeWalk::TreeWalk(std::string start_path, WalkSettings settings)
    : walker_(std::make_unique<Walker>(std::move(start_path), std::nullopt, settings))
{
}

TreeWalk::TreeWalk(StartingFolder start, WalkSettings settings)
{
    std::string path = start.opened_->path;
    walker_ = std::make_unique<Walker>(std::move(path), std::move(*start.opened_), settings);
}

TreeWalk::TreeWalk(TreeWalk&&) noexcept = default;
TreeWalk& TreeWalk::operator=(TreeWalk&&) noexcept = default;
TreeWalk::~TreeWalk() = default;

const FolderEntry* TreeWalk::next()
{
    return walker_->next();
}

FileStatus TreeWalk::status(std::size_t index) const
{
    return walker_->status(index);
}

TreeWalk walk_tree(std::string path, WalkSettings settings)
{
    return TreeWalk(std::move(path), settings);
}

}  // namespace listing
