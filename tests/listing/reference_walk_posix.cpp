/*
 * Walks a tree with readdir and builds deep ones, taking each step relative to an open folder.
 * walk() records a folder before it enters those below it, which gives pre-order, and keeps the
 * folder's stream open for openat until they are done, so each level of depth holds a descriptor.
 * make_deep_tree instead closes a level once it has tried to open the next.
 */
#include "reference_walk.h"

#include "path_rules.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Takes over `fd`: closedir closes it with the stream, or close does when no stream can be made.
void walk(int fd, const std::string& root, std::vector<listing::FolderEntry>& out)
{
    DIR* d = fdopendir(fd);
    if (d == nullptr) {
        close(fd);
        return;
    }
    listing::FolderEntry entry{root, {}, {}};
    std::vector<std::string> enter;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat followed, own;
        // The link's target decides the kind: a link to a folder is listed in dirs but not
        // entered, and a dangling link counts as a file.
        const bool is_dir = fstatat(dirfd(d), e->d_name, &followed, 0) == 0 && S_ISDIR(followed.st_mode);
        const bool is_link = fstatat(dirfd(d), e->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode);
        if (is_dir) {
            entry.dirs.push_back(name);
            if (!is_link) enter.push_back(name);
        } else {
            entry.files.push_back(name);
        }
    }
    out.push_back(entry);
    for (const std::string& name : enter) {
        // A folder that cannot be opened stays in its parent's dirs but gets no entry of its own.
        const int child = openat(dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY);
        if (child >= 0) walk(child, listing::join_path(root, name), out);
    }
    closedir(d);
}

}  // namespace

std::vector<listing::FolderEntry> reference_walk(const std::string& path)
{
    std::vector<listing::FolderEntry> out;
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) walk(fd, path, out);
    return out;
}

void make_deep_tree(const std::string& path, int depth)
{
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < depth && fd >= 0; ++i) {
        const std::string n = std::to_string(i);
        const int file = openat(fd, ("f" + n).c_str(), O_WRONLY | O_CREAT, 0666);
        if (file < 0 || mkdirat(fd, ("e" + n).c_str(), 0777) != 0 || mkdirat(fd, ("n" + n).c_str(), 0777) != 0)
            throw std::runtime_error("cannot build the deep tree");
        close(file);
        const int next = openat(fd, ("n" + n).c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
    }
    if (fd < 0) throw std::runtime_error("cannot build the deep tree");
    close(fd);
}
