/*
 * Walks a tree with the Win32 find calls and builds deep ones, on full paths whose prefix lifts
 * the MAX_PATH limit. walk() reads a folder to its end and closes the search before it records the
 * folder and enters those below, so the entries come in pre-order and the depth costs no open
 * handles.
 */
#include "reference_walk.h"

#include "path_rules.h"
#include "temp_tree.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <windows.h>

namespace {

namespace fs = std::filesystem;

// A full path the system takes at any length: "\\?\" before it.
fs::path long_form(const std::string& utf8)
{
    // The prefix also turns off the system's path normalisation, so what follows it must already
    // be absolute.
    return fs::path(L"\\\\?\\" + native_path(utf8).wstring());
}

void walk(const std::string& root, std::vector<listing::FolderEntry>& out)
{
    listing::FolderEntry entry{root, {}, {}};
    std::vector<std::string> enter;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((long_form(root) / L"*").c_str(), &found);
    // A folder that cannot be searched gets no entry, though its parent still lists it.
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring wide = found.cFileName;
        if (wide == L"." || wide == L"..") continue;
        const std::string name = utf8_path(fs::path(wide));
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            entry.dirs.push_back(name);
            // A junction or folder link is a reparse point: listed but not entered, so it cannot
            // lead the walk in a circle.
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) enter.push_back(name);
        } else {
            entry.files.push_back(name);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    out.push_back(entry);
    for (const std::string& name : enter) walk(listing::join_path(root, name), out);
}

}  // namespace

std::vector<listing::FolderEntry> reference_walk(const std::string& path)
{
    std::vector<listing::FolderEntry> out;
    walk(path, out);
    return out;
}

void make_deep_tree(const std::string& path, int depth)
{
    fs::path at = long_form(path);
    for (int i = 0; i < depth; ++i) {
        const std::wstring n = std::to_wstring(i);
        std::ofstream file(at / (L"f" + n));
        if (!file || !fs::create_directory(at / (L"e" + n)) || !fs::create_directory(at / (L"n" + n)))
            throw std::runtime_error("cannot build the deep tree");
        at /= L"n" + n;
    }
}
