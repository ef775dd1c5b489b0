// The command line on Windows: the UTF-16 arguments in UTF-8.
#include "arguments.h"

#include "wide_text_windows.h"

#include <windows.h>

// The narrow argv holds the arguments in the ANSI code page; the wide command
// line holds them as typed.
std::vector<std::string> utf8_arguments(int, char**)
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; wide && i < count; ++i) arguments.push_back(listing::to_utf8(wide[i]));
    LocalFree(wide);
    return arguments;
}
