#pragma once

#include <string>

class wxFileDialog;

// Makes the save dialog change a name's extension when the user selects the
// other file type ("r.txt" becomes "r.html"), as the Windows dialog does by
// itself. Call before ShowModal().
void follow_file_type_with_extension(wxFileDialog& dialog);

// GTK's save dialog puts the name as typed among the desktop's recent files.
// When the filter's extension made it another file, that name is kept out
// of them from now on, and the file written goes in once the run is done:
// the recent files hold the file written, or nothing. Windows' dialog adds
// the extension itself and records the file it names.
void keep_out_of_recent_files(const std::string& typed);
void add_to_recent_files(const std::string& written);
