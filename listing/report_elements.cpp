/*
 * Formats the lines of one folder's block, as plain text or as HTML. The functions keep no state
 * and only append to the caller's buffer, so the order of calls sets the order of the lines:
 * location, folders, files, then totals. Text that comes from the file system goes through the
 * HTML escaping, while fixed wording is appended as it stands.
 */
#include "report_elements.h"

#include "html_escape.h"

namespace listing {
namespace {

void append_text(std::string& out, Layout layout, std::string_view text)
{
    if (layout == Layout::html)
        append_html_escaped(out, text);
    else
        out += text;
}

// The opening comes without its number and bracket: "<H" with level 2 gives "<H2>", and "</H"
// gives "</H2>".
void append_tag(std::string& out, std::string_view opening, unsigned level)
{
    out += opening;
    append_decimal(out, level);
    out += '>';
}

void append_section_heading(std::string& out, Layout layout, unsigned level, std::string_view title)
{
    if (layout == Layout::text) {
        out += '\n';
        out += title;
        out += '\n';
        return;
    }
    // One level below the folder's location line: level 1 gives "<H2>" here. The title is not
    // escaped, so it must hold no markup characters.
    out += "<br>";
    append_tag(out, "<H", level + 1);
    out += title;
    append_tag(out, "</H", level + 1);
    out += "<br>\n";
}

void append_line_end(std::string& out, Layout layout)
{
    out += layout == Layout::html ? "<br>\n" : "\n";
}

}  // namespace

void append_location_line(std::string& out, Layout layout, unsigned level, std::string_view root)
{
    if (layout == Layout::text) {
        out += "Local: ";
        out += root;
        out += '\n';
        return;
    }
    append_tag(out, "<H", level);
    out += "Local: ";
    append_html_escaped(out, root);
    append_tag(out, "</H", level);
    out += '\n';
}

void append_folders_heading(std::string& out, Layout layout, unsigned level)
{
    append_section_heading(out, layout, level, "Pastas:");
}

void append_folder_line(std::string& out, Layout layout, std::string_view name)
{
    append_text(out, layout, name);
    append_line_end(out, layout);
}

void append_files_heading(std::string& out, Layout layout, unsigned level)
{
    append_section_heading(out, layout, level, "Arquivos:");
}

void append_file_entry_line(std::string& out, Layout layout, std::string_view file_line)
{
    append_text(out, layout, file_line);
    append_line_end(out, layout);
}

void append_totals(std::string& out, Layout layout, std::size_t folder_count, std::size_t file_count,
                   ByteTotal total_size)
{
    const bool html = layout == Layout::html;
    out += html ? "<br><br>Total de pastas: " : "\nTotal de pastas: ";
    append_decimal(out, folder_count);
    append_line_end(out, layout);
    out += "Total de arquivos: ";
    append_decimal(out, file_count);
    append_line_end(out, layout);
    out += "Volume total no diretório: ";
    append_size(out, total_size);
    append_line_end(out, layout);
    // This second break after the size line leaves an empty line before the next folder's block.
    out += html ? "<br>\n" : "\n";
}

}  // namespace listing
