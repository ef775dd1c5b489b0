/*
 * Asks Linux's /proc/self about the running program: the exe link gives its folder, the fd links
 * the files it holds open.
 */
#include "test_process.h"

#include <filesystem>

std::string program_folder()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

bool holds_open(const std::string& path)
{
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        if (std::filesystem::read_symlink(fd.path(), ignored) == path) return true;
    }
    return false;
}
