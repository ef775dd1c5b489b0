#include "test_process.h"

#include <filesystem>
#include <windows.h>

namespace {

std::string utf8(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

std::string program_folder()
{
    wchar_t name[32768];
    const DWORD length = GetModuleFileNameW(nullptr, name, 32768);
    return utf8(std::filesystem::path(std::wstring(name, length)).parent_path());
}

bool holds_open(const std::string& path)
{
    // The report is held with others allowed to read only: an open that
    // shares nothing succeeds only once nobody holds it.
    const std::filesystem::path native(std::u8string(path.begin(), path.end()));
    const HANDLE file = CreateFileW(native.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(file);
    return false;
}
