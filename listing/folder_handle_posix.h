#pragma once

#include "file_status.h"

#include <span>
#include <string>
#include <sys/stat.h>

namespace listing {

// An open folder, closed on destruction. Every call is relative to it, so
// paths of any length and depth work. Failures throw ListingError naming the
// folder (or the entry in it) and the system's reason.
class FolderHandle {
public:
    // Identifies a folder across a close and a reopen.
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const Identity&) const = default;
    };

    FolderHandle() = default;
    FolderHandle(FolderHandle&& other) noexcept;
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    ~FolderHandle();

    // Opens a folder by path, following symbolic links.
    static FolderHandle open(const std::string& path);

    // Opens the subfolder `name` of this folder, never through a symbolic
    // link; `path` is the subfolder's path, kept for messages.
    FolderHandle open_subfolder(const std::string& name, std::string path) const;
    // Opens the folder above this one.
    FolderHandle open_parent(std::string path) const;
    // A second descriptor for this folder; it shares its reading position.
    FolderHandle duplicate() const;
    // This folder opened again: a descriptor with a reading position of its
    // own, for a second walk that reads it from the start.
    FolderHandle open_again() const;

    // Status of an entry; false (with errno set) when it cannot be read.
    bool try_status(const char* name, struct stat& status, bool follow_links) const noexcept;
    // Size and time of an entry, links followed, and its identity when
    // asked for; throws when it cannot be read.
    FileStatus status(const std::string& name, FileIdentity* identity = nullptr) const;
    Identity identity() const;

    // Calls each(name, d_type) for every entry but "." and "..", in the
    // order the file system delivers them. `buffer` holds the raw records.
    template <class Each>
    void read_entries(std::span<char> buffer, Each&& each) const;

    explicit operator bool() const noexcept { return fd_ >= 0; }

private:
    FolderHandle(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    // Fills buffer with raw entry records; returns the bytes filled, 0 at the end.
    std::size_t read_records(std::span<char> buffer) const;

    int fd_ = -1;
    std::string path_;
};

}  // namespace listing

#include <dirent.h>

namespace listing {

template <class Each>
void FolderHandle::read_entries(std::span<char> buffer, Each&& each) const
{
    while (std::size_t filled = read_records(buffer)) {
        for (std::size_t at = 0; at < filled;) {
            const auto* record = reinterpret_cast<const struct dirent64*>(buffer.data() + at);
            at += record->d_reclen;
            const char* name = record->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            each(name, record->d_type);
        }
    }
}

}  // namespace listing
