#include "working_pointer.h"

#include <wx/cursor.h>
#include <wx/frame.h>

// A child without a pointer of its own leaves it to its parent, up to the frame.
void show_working_pointer(wxFrame& window, bool working)
{
    window.SetCursor(working ? wxCursor(wxCURSOR_ARROWWAIT) : wxNullCursor);
}
