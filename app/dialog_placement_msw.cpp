#include "dialog_placement.h"

// Windows opens its common dialogs whole on the screen of their owner.
void keep_on_screen(wxDialog&) {}
