#pragma once

#include "file_status.h"

#include <cstddef>
#include <optional>
#include <string>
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
    // A second one for a later walk. Each reads the folder from its start
    // (on POSIX the two share a reading position: one is read after the other).
    std::error_code open_again(Folder& out) const;

private:
    friend class SystemFolderSource;
    friend std::error_code open_starting_folder(const std::string& path, Folder& out);
#ifdef _WIN32
    std::wstring path_;
    std::optional<FileIdentity> confirm_;  // the folder that must still be at path_ when it is read
#else
    int fd_ = -1;
    mutable bool rewind_ = false;  // read from the start: another may have read it
#endif
};

// Whether a folder kept open holds one of the process's descriptors (on
// Windows it holds a path, and nothing runs out).
#ifdef _WIN32
inline constexpr bool folders_hold_descriptors = false;
#else
inline constexpr bool folders_hold_descriptors = true;
#endif

// The read-ahead window, in folders: each folder read ahead holds a
// descriptor, and the walk holds up to four times the window, so half of
// the process's are left to the walk's own folders and everything else.
std::size_t folders_read_ahead_at_most();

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
};

// Which call of a folder read failed; the messages tell them apart.
enum class FolderStep { open, read };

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
    virtual std::error_code read(const Folder& folder, FolderListing& out, FolderStep& failed) const = 0;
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
