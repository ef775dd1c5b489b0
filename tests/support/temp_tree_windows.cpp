#include "temp_tree.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <windows.h>

namespace {

namespace fs = std::filesystem;

// Paths cross as UTF-8, as the engine takes them.
fs::path native(const std::string& utf8)
{
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string backslashed(std::string path)
{
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

}  // namespace

TempTree::TempTree() : TempTree(utf8(fs::temp_directory_path())) {}

TempTree::TempTree(const std::string& base)
{
    static std::atomic<unsigned> made{0};
    std::string folder = backslashed(base);
    if (!folder.empty() && folder.back() != '\\') folder += '\\';
    folder += "orvessa-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++made);
    if (!fs::create_directory(native(folder))) throw std::runtime_error("temporary folder exists: " + folder);
    root_ = folder;
}

TempTree::~TempTree()
{
    std::error_code ignored;
    fs::remove_all(native(root_), ignored);
}

std::string TempTree::at(const std::string& relative) const
{
    return relative.empty() ? root_ : root_ + "\\" + backslashed(relative);
}

std::string TempTree::folder(const std::string& relative) const
{
    const std::string p = at(relative);
    fs::create_directories(native(p));
    return p;
}

std::string TempTree::file(const std::string& relative, std::uint64_t size) const
{
    const std::string p = at(relative);
    // One open for both, as test trees hold many files.
    const HANDLE file = CreateFileW(native(p).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("create " + p);
    LARGE_INTEGER length;
    length.QuadPart = static_cast<LONGLONG>(size);
    const bool sized = size == 0 || (SetFilePointerEx(file, length, nullptr, FILE_BEGIN) && SetEndOfFile(file));
    CloseHandle(file);
    if (!sized) throw std::runtime_error("truncate " + p);
    return p;
}

std::string TempTree::link(const std::string& target, const std::string& relative) const
{
    const std::string p = at(relative);
    if (fs::is_directory(native(target)))
        fs::create_directory_symlink(native(target), native(p));
    else
        fs::create_symlink(native(target), native(p));
    return p;
}

void TempTree::set_mtime(const std::string& relative, std::time_t seconds, long nanoseconds) const
{
    const auto ticks = static_cast<std::uint64_t>((static_cast<std::int64_t>(seconds) + 11644473600) * 10'000'000 +
                                                  nanoseconds / 100);
    const FILETIME when{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    const HANDLE file = CreateFileW(native(at(relative)).c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const bool set = file != INVALID_HANDLE_VALUE && SetFileTime(file, nullptr, nullptr, &when);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (!set) throw std::runtime_error("SetFileTime " + at(relative));
}

std::string read_file(const std::string& path)
{
    std::ifstream in(native(path), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<std::string> listing_order(const std::string& folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(native(folder)))
        names.push_back(utf8(entry.path().filename()));
    return names;
}
