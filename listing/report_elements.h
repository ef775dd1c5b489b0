#pragma once

#include "size_format.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace listing {

// The two forms of a report.
enum class Layout { text, html };

// The elements of a folder block, each appended with its line breaks.
// `level` is the folder's heading level and only matters in the HTML form;
// names, paths and file entry texts are escaped there and written as they
// are in the text form.
void append_location_line(std::string& out, Layout layout, unsigned level, std::string_view root);
void append_folders_heading(std::string& out, Layout layout, unsigned level);
void append_folder_line(std::string& out, Layout layout, std::string_view name);
void append_files_heading(std::string& out, Layout layout, unsigned level);
void append_file_entry_line(std::string& out, Layout layout, std::string_view file_line);
void append_totals(std::string& out, Layout layout, std::size_t folder_count, std::size_t file_count,
                   ByteTotal total_size);

}  // namespace listing
