#pragma once

#include <string>
#include <string_view>

namespace listing {

// Replaces "&", "<" and ">" by "&amp;", "&lt;" and "&gt;"; nothing else changes.
std::string html_escape(std::string_view text);
void append_html_escaped(std::string& out, std::string_view text);

}  // namespace listing
