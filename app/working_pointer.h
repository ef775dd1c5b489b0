#pragma once

class wxFrame;

// Shows, over `window` only, the pointer that says the program works in the
// background while the window stays usable (an arrow with an hourglass: the
// "progress" pointer on GTK, the app-starting one on Windows), or takes it
// away again.
void show_working_pointer(wxFrame& window, bool working);
