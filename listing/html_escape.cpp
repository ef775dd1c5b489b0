/*
 * Copies text in whole runs between the characters it replaces, so ordinary stretches are appended
 * in one step.
 */
#include "html_escape.h"

namespace listing {

void append_html_escaped(std::string& out, std::string_view text)
{
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char* reference = nullptr;
        switch (text[i]) {
        case '&': reference = "&amp;"; break;
        case '<': reference = "&lt;"; break;
        case '>': reference = "&gt;"; break;
        default: continue;
        }
        // For "a<b" this appends "a", then the reference follows, and the append after the loop
        // adds "b".
        out.append(text, plain_from, i - plain_from);
        out += reference;
        plain_from = i + 1;
    }
    out.append(text, plain_from);
}

std::string html_escape(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    append_html_escaped(escaped, text);
    return escaped;
}

}  // namespace listing
