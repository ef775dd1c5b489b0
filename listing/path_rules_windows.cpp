// Windows's rule for names that are the same: case ignored, as the file system does.
#include "path_rules.h"

#include "utf8.h"
#include "wide_text_windows.h"

#include <windows.h>

namespace listing {

bool same_file_name(std::string_view a, std::string_view b)
{
    if (a.empty() || b.empty()) return a == b;
    // Names that ignore case alike have as many UTF-16 units: most names
    // are told apart here, without converting them.
    if (utf16_length(a) != utf16_length(b)) return false;
    const std::wstring wide_a = to_wide(a), wide_b = to_wide(b);
    return wide_a.size() == wide_b.size() &&
           CompareStringOrdinal(wide_a.data(), static_cast<int>(wide_a.size()), wide_b.data(),
                                static_cast<int>(wide_b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace listing
