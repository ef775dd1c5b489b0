#include "test_process.h"

#include "temp_tree.h"

#include <filesystem>
#include <windows.h>

std::string program_folder()
{
    wchar_t name[32768];
    const DWORD length = GetModuleFileNameW(nullptr, name, 32768);
    return utf8_path(std::filesystem::path(std::wstring(name, length)).parent_path());
}

bool holds_open(const std::string& path)
{
    // The report is held with others allowed to read only: an open that
    // shares nothing succeeds only once nobody holds it.
    const HANDLE file = CreateFileW(native_path(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(file);
    return false;
}
