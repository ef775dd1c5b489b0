#pragma once

class wxDirDialog;

// Makes the folder chooser choose only a folder that exists. A name typed
// that names none is refused and never created: GTK's chooser creates it
// otherwise, whatever it is told, and returns it. A completion the chooser
// offers (the part of the name it selected itself) is left out of the name
// when Return is pressed, so that a folder typed with its final separator
// is the folder chosen. Call before ShowModal().
void choose_existing_folders_only(wxDirDialog& dialog);
