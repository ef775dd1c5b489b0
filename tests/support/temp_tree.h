#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

// A folder tree under a fresh temporary folder, removed with everything in
// it when the fixture goes.
class TempTree {
public:
    TempTree();
    // Under `base` instead of the usual temporary folder (e.g. a tmpfs).
    explicit TempTree(const std::string& base);
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    // The temporary folder itself.
    const std::string& path() const { return root_; }
    // The path of `relative` inside it.
    std::string at(const std::string& relative) const;

    std::string folder(const std::string& relative) const;
    std::string file(const std::string& relative, std::uint64_t size = 0) const;
    std::string link(const std::string& target, const std::string& relative) const;
    void set_mtime(const std::string& relative, std::time_t seconds, long nanoseconds = 0) const;

private:
    std::string root_;
};

// Paths cross the tests as UTF-8, as the engine takes them; these give the
// system's form of one, and back (on Windows, UTF-16).
std::filesystem::path native_path(const std::string& utf8);
std::string utf8_path(const std::filesystem::path& path);

// A whole file's bytes.
std::string read_file(const std::string& path);

// Entry names of a folder in the order the file system lists them.
std::vector<std::string> listing_order(const std::string& folder);
