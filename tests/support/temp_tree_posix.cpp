/*
 * Builds test trees with POSIX calls, below a folder that mkdtemp makes unique. Paths are plain
 * bytes joined with "/", and the calls that pass through check() throw with the system's reason.
 * Folders are opened to everyone when made, and opened again before removal, since tests may have
 * closed them.
 */
#include "temp_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Takes the reason from errno, so it belongs directly after the call it checks.
void check(bool ok, const std::string& what)
{
    if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

TempTree::TempTree() : TempTree(std::getenv("TMPDIR") && *std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") {}

TempTree::TempTree(const std::string& base)
{
    std::string pattern = base + "/orvessa-test-XXXXXX";
    // mkdtemp replaces the X's inside `pattern` itself, which then holds the real name.
    check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    root_ = pattern;
    // Readable by everyone, so that tests run as an unprivileged user reach it.
    chmod(root_.c_str(), 0777);
}

TempTree::~TempTree()
{
    std::error_code ignored;
    // Undo permissions taken away by tests, so everything can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // The mode is restored before the iterator moves on and enters the folder. Links are left
        // out because chmod would follow them and change a target that may lie outside the tree.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) chmod(it->path().c_str(), 0777);
    }
    std::filesystem::remove_all(root_, ignored);
}

std::string TempTree::at(const std::string& relative) const
{
    return relative.empty() ? root_ : root_ + "/" + relative;
}

std::string TempTree::folder(const std::string& relative) const
{
    const std::string p = at(relative);
    std::filesystem::create_directories(p);
    // The umask may have narrowed the mode at creation. Only the last folder of the path is
    // widened here, not parents made along the way.
    chmod(p.c_str(), 0777);
    return p;
}

std::string TempTree::file(const std::string& relative, std::uint64_t size) const
{
    const std::string p = at(relative);
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    check(fd >= 0, "create " + p);
    // Growing the file this way writes no data: the added bytes read as zeros.
    check(ftruncate(fd, static_cast<off_t>(size)) == 0, "truncate " + p);
    ::close(fd);
    return p;
}

std::string TempTree::link(const std::string& target, const std::string& relative) const
{
    const std::string p = at(relative);
    check(symlink(target.c_str(), p.c_str()) == 0, "symlink " + p);
    return p;
}

void TempTree::set_mtime(const std::string& relative, std::time_t seconds, long nanoseconds) const
{
    // The first entry is the access time, the second the modification time; both get the same
    // value.
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    check(utimensat(AT_FDCWD, at(relative).c_str(), times, 0) == 0, "utimensat");
}

std::filesystem::path native_path(const std::string& utf8)
{
    return std::filesystem::path(utf8);  // the bytes as they are
}

std::string utf8_path(const std::filesystem::path& path)
{
    return path.string();
}

std::vector<std::string> listing_order(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    check(d != nullptr, "opendir " + folder);
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    return names;
}
