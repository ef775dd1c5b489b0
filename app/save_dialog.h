#pragma once

class wxFileDialog;

// Makes the save dialog change a name's extension when the user selects the
// other file type ("r.txt" becomes "r.html"), as the Windows dialog does by
// itself. Call before ShowModal().
void follow_file_type_with_extension(wxFileDialog& dialog);
