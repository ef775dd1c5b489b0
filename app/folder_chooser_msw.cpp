// The Windows folder dialog refuses a name that names no folder by itself.
#include "folder_chooser.h"

void choose_existing_folders_only(wxDirDialog&) {}
