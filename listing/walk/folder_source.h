#pragma once

#include "file_status.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace listing {

// An open folder, closed on destruction. On POSIX systems a descriptor, and
// every call is relative to it, so paths of any length and depth work; on
// Windows the long form of its path, which the system calls take.
class Folder {
public:
    Folder() = default;
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    ~Folder();

    explicit operator bool() const noexcept;
    // Tells this folder from every other, across a close and an open.
    std::error_code identity(FileIdentity& out) const;
    // The same folder opened again at `path` (where this one was opened),
    // with a reading position of its own: a share may not list a folder
    // again from an open already read. Fails with walk_errc::folder_replaced
    // when another folder is at `path` now (on Windows, when it is read).
    std::error_code open_again(const std::string& path, Folder& out) const;

private:
    friend class SystemFolderSource;
    friend std::error_code open_starting_folder(const std::string& path, Folder& out);
#ifdef _WIN32
    std::wstring path_;
    std::optional<FileIdentity> confirm_;  // the folder that must still be at path_ when it is read
#else
    int fd_ = -1;
#endif
};

// The folders one walk may keep open for reading ahead and for the way back
// up: on POSIX systems, where each holds a descriptor, half of those the
// process has left when the walk starts (at most 1024), so that the other
// half stays for everything else; on Windows, where an open folder holds a
// path and nothing runs out, no bound.
std::size_t folder_descriptor_budget();

// One folder's entries, in the order the system lists them.
struct FolderListing {
    std::vector<std::string> dirs;   // subfolders and links to folders
    std::vector<bool> dir_is_link;   // one per dir: a link is named, never entered
    std::vector<std::string> files;  // every other entry
    // One per file where the listing brings sizes and times (Windows),
    // empty otherwise. A link's are its own, not its target's: a link's
    // status is read on its own.
    std::vector<FileStatus> statuses;
    std::vector<bool> file_is_link;
    // The device the folder is on, where the walk may cross onto another
    // (a share mounted below the chosen folder); 0 where it cannot.
    std::uint64_t device = 0;

    // Names of a listing done with, whose storage the names added take over:
    // a listing read on one thread and let go on another then allocates
    // nothing for names no longer than those.
    std::vector<std::string> spare;

    // Whether the listing brought this file's status (a link's would be its own).
    bool brought_status(std::size_t file) const { return !statuses.empty() && !file_is_link[file]; }

    void add_dir(std::string_view name, bool is_link)
    {
        dirs.push_back(reused(name));
        dir_is_link.push_back(is_link);
    }
    void add_file(std::string_view name) { files.push_back(reused(name)); }

private:
    std::string reused(std::string_view name)
    {
        if (spare.empty()) return std::string(name);
        std::string own = std::move(spare.back());
        spare.pop_back();
        own.assign(name);
        return own;
    }
};

// The call of the walk that failed; each has its wording.
enum class FailedStep { open_folder, read_folder, read_folder_status, read_file_status };

// The system calls of a walk. Each returns the system's reason, or nothing
// when it succeeded. Called from many threads at once, never twice at once
// on one folder's reading position.
class FolderSource {
public:
    virtual ~FolderSource() = default;
    // The folder at `path`, links followed.
    virtual std::error_code open(const std::string& path, Folder& out) const = 0;
    // The subfolder `name` of `parent`, never through a symbolic link;
    // `path` is the subfolder's path as the report shows it.
    virtual std::error_code open_child(const Folder& parent, const std::string& name, const std::string& path,
                                       Folder& out) const = 0;
    // The folder above `folder`.
    virtual std::error_code open_parent(const Folder& folder, Folder& out) const = 0;
    // Reads the folder's entries into `out`, which is empty; `failed` says
    // which call failed.
    virtual std::error_code read(const Folder& folder, FolderListing& out, FailedStep& failed) const = 0;
    // Size, time and identity of an entry of the folder, links followed.
    virtual std::error_code status(const Folder& folder, const char* name, FileStatus& out,
                                   FileIdentity& identity) const = 0;
};

// The platform's own.
const FolderSource& system_folder_source();

// The chosen folder opened for a run. On Windows the folder's identity is
// kept and checked when it is read, so that another folder put at its path
// is not listed in its place.
std::error_code open_starting_folder(const std::string& path, Folder& out);

}  // namespace listing
