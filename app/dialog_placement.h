#pragma once

class wxDialog;

// Keeps a dialog whose size and place the toolkit chose (GTK's file
// choosers remember theirs) whole on the screen it opens on: no larger than
// the screen's work area, and moved inside it. Call before ShowModal().
void keep_on_screen(wxDialog& dialog);
