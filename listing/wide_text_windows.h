#pragma once

#include <string>
#include <string_view>

namespace listing {

// Windows names are UTF-16 and may hold unpaired surrogates. Such a name
// comes out of to_utf8 with the surrogate encoded as UTF-8 encodes any other
// code point (three bytes, which are not valid UTF-8 and so fail the run when
// written), and to_wide turns those bytes back into the same name.
std::string to_utf8(std::wstring_view text);
std::wstring to_wide(std::string_view text);

// A path for the system calls: UTF-16, and with the "\\?\" prefix once it is
// too long for the plain form, so that folders of any depth can be reached.
// The report always shows the path as chosen.
std::wstring system_path(std::string_view path);

}  // namespace listing
