/*
 * Builds the same test trees through Windows calls. Paths are kept as UTF-8 with backslashes and
 * turned into UTF-16 by native_path at each call. Names join the process id and a counter shared
 * by all trees of the process, so trees alive together stay apart. Removal uses the long path
 * form, which is why separators are settled when a path is made.
 */
#include "temp_tree.h"

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <windows.h>

namespace {

namespace fs = std::filesystem;

// Windows does not translate "/" in paths that start with \\?\, as the destructor's does.
std::string backslashed(std::string path)
{
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// Removes the folder `path` (in the long form) with everything in it.
// std::filesystem cannot: MinGW's stops at MAX_PATH, and tests go deeper.
void remove_tree(const std::wstring& path)
{
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            // Without this the walk would enter the same folder again and climb to its parent.
            if (name == L"." || name == L"..") continue;
            const std::wstring entry = path + L"\\" + name;
            // A link to a folder carries both attributes. Entering it would delete the target's
            // contents, so it does not count as a folder here.
            const bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                                !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
            if (folder)
                remove_tree(entry);
            else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveDirectoryW(entry.c_str());  // a link to a folder: the link alone
            else
                DeleteFileW(entry.c_str());
        } while (FindNextFileW(search, &found));
        // An open search would keep the folder from being removed below.
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
}

}  // namespace

fs::path native_path(const std::string& utf8)
{
    // The char8_t string marks the bytes as UTF-8; a plain std::string would be read in the
    // process's code page.
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8_path(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

TempTree::TempTree() : TempTree(utf8_path(fs::temp_directory_path())) {}

TempTree::TempTree(const std::string& base)
{
    // Process ids come back, and a test that was killed leaves its folder:
    // the next free name is taken, as mkdtemp does.
    static std::atomic<unsigned> made{0};
    std::string parent = backslashed(base);
    // A base that already ends in a backslash gets no second one.
    if (!parent.empty() && parent.back() != '\\') parent += '\\';
    const std::string stem = parent + "orvessa-test-" + std::to_string(GetCurrentProcessId()) + "-";
    // For process 4242 the first name ends in "4242-1", the next in "4242-2". create_directory
    // returns false for a folder that exists, and the loop gives up after 1001 such names.
    for (int tries = 0; root_.empty(); ++tries) {
        const std::string folder = stem + std::to_string(++made);
        if (fs::create_directory(native_path(folder))) root_ = folder;
        else if (tries == 1000) throw std::runtime_error("no free temporary folder under " + parent);
    }
}

TempTree::~TempTree()
{
    remove_tree(L"\\\\?\\" + native_path(root_).wstring());
}

std::string TempTree::at(const std::string& relative) const
{
    return relative.empty() ? root_ : root_ + "\\" + backslashed(relative);
}

std::string TempTree::folder(const std::string& relative) const
{
    const std::string p = at(relative);
    fs::create_directories(native_path(p));
    return p;
}

std::string TempTree::file(const std::string& relative, std::uint64_t size) const
{
    const std::string p = at(relative);
    // One open for both, as test trees hold many files.
    const HANDLE file = CreateFileW(native_path(p).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("create " + p);
    LARGE_INTEGER length;
    length.QuadPart = static_cast<LONGLONG>(size);
    // CREATE_ALWAYS has already emptied the file, so size 0 needs nothing more. Otherwise the end
    // is set where the pointer was moved.
    const bool sized = size == 0 || (SetFilePointerEx(file, length, nullptr, FILE_BEGIN) && SetEndOfFile(file));
    CloseHandle(file);
    if (!sized) throw std::runtime_error("truncate " + p);
    return p;
}

std::string TempTree::link(const std::string& target, const std::string& relative) const
{
    const std::string p = at(relative);
    // Windows keeps separate kinds of link for folders and files, so the target decides which is
    // made; a missing target gets a file link.
    if (fs::is_directory(native_path(target)))
        fs::create_directory_symlink(native_path(target), native_path(p));
    else
        fs::create_symlink(native_path(target), native_path(p));
    return p;
}

void TempTree::set_mtime(const std::string& relative, std::time_t seconds, long nanoseconds) const
{
    // FILETIME counts 100 ns steps from 1601, and 11644473600 seconds lie between that and 1970.
    // So -86401 becomes 11644387199 seconds, or 116443871990000000 steps, and 999999900 ns adds
    // 9999999.
    const auto ticks = static_cast<std::uint64_t>((static_cast<std::int64_t>(seconds) + 11644473600) * 10'000'000 +
                                                  nanoseconds / 100);
    const FILETIME when{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    const HANDLE file = CreateFileW(native_path(at(relative)).c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // The null pointers leave the creation and access times alone. The backup flag above lets
    // folders be opened too.
    const bool set = file != INVALID_HANDLE_VALUE && SetFileTime(file, nullptr, nullptr, &when);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (!set) throw std::runtime_error("SetFileTime " + at(relative));
}

std::vector<std::string> listing_order(const std::string& folder)
{
    std::vector<std::string> names;
    // The iterator leaves out "." and ".." by itself.
    for (const fs::directory_entry& entry : fs::directory_iterator(native_path(folder)))
        names.push_back(utf8_path(entry.path().filename()));
    return names;
}
