#include "working_pointer.h"

#include <gtk/gtk.h>
#include <wx/frame.h>

namespace {

void set_pointer(GdkWindow* shown, GdkCursor* pointer)
{
    if (shown) gdk_window_set_cursor(shown, pointer);
}

}  // namespace

// wx gives GTK's full "watch" for every busy pointer; the one that says the
// window is still usable is the theme's "progress". Set on the frame's own
// GDK window and on those its children draw in, which every control without
// a pointer of its own shows: GTK works out the pointer of a window inside
// the frame itself, and the frame's alone did not always reach the screen
// on a busy machine.
void show_working_pointer(wxFrame& window, bool working)
{
    GtkWidget* widget = window.GetHandle();
    GdkWindow* shown = widget ? gtk_widget_get_window(widget) : nullptr;
    if (!shown) return;
    GdkCursor* pointer = working ? gdk_cursor_new_from_name(gdk_window_get_display(shown), "progress") : nullptr;
    set_pointer(shown, pointer);
    for (const wxWindow* child : window.GetChildren()) set_pointer(child->GTKGetDrawingWindow(), pointer);
    if (pointer) g_object_unref(pointer);
}
