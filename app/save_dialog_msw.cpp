// The Windows save dialog changes the extension with the file type itself.
#include "save_dialog.h"

void follow_file_type_with_extension(wxFileDialog&) {}
void keep_out_of_recent_files(const std::string&) {}
void add_to_recent_files(const std::string&) {}
