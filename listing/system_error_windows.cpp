// Windows error codes with the system's own description in UTF-8.
#include "system_error_windows.h"

#include "wide_text_windows.h"

#include <string>
#include <windows.h>

namespace listing {
namespace {

class WindowsCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "windows"; }

    std::string message(int code) const override
    {
        wchar_t* text = nullptr;
        // With ALLOCATE_BUFFER the system allocates the text and stores its address through the
        // casted pointer, so it must go back through LocalFree. IGNORE_INSERTS leaves placeholders
        // such as %1 as they stand, since no arguments are passed for them.
        const DWORD length = FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
            static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        std::wstring description = length ? std::wstring(text, length) : std::wstring();
        LocalFree(text);
        // The description ends a sentence, and the message goes on after it.
        while (!description.empty() && (description.back() == L'\r' || description.back() == L'\n' ||
                                        description.back() == L' ' || description.back() == L'.'))
            description.pop_back();
        // Reached when the system has no text for the code. The cast undoes the one in
        // windows_error: 0x80004005, held as a negative int, prints as 2147500037.
        if (description.empty()) return "Windows error " + std::to_string(static_cast<unsigned long>(code));
        return to_utf8(description);
    }

    // Comparing an error_code with a std::errc value goes through this mapping. A code not listed
    // stays in this category and so equals no std::errc condition.
    std::error_condition default_error_condition(int code) const noexcept override
    {
        switch (static_cast<DWORD>(code)) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return std::errc::no_such_file_or_directory;
        case ERROR_ACCESS_DENIED:
            return std::errc::permission_denied;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return std::errc::not_enough_memory;
        case ERROR_TOO_MANY_OPEN_FILES:
            return std::errc::too_many_files_open;
        case ERROR_DIRECTORY:
            return std::errc::not_a_directory;
        default:
            return std::error_condition(code, *this);
        }
    }
};

}  // namespace

std::error_code windows_error(unsigned long code)
{
    // An error_code keeps a pointer to its category, and categories compare by address, so every
    // code must share this one static object.
    static const WindowsCategory category;
    return std::error_code(static_cast<int>(code), category);
}

std::error_code last_windows_error()
{
    // Call it right after the failure: a later system call on the thread may overwrite the value.
    return windows_error(GetLastError());
}

}  // namespace listing
