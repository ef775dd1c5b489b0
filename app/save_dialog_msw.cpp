// The Windows save dialog changes the extension with the file type itself.
#include "save_dialog.h"

void follow_file_type_with_extension(wxFileDialog&) {}
