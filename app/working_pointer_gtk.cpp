#include "working_pointer.h"

#include <gtk/gtk.h>
#include <wx/frame.h>

// wx gives GTK's full "watch" for every busy pointer; the one that says the
// window is still usable is the theme's "progress". Set on the frame's own
// GDK window, which every child without a pointer of its own shows.
void show_working_pointer(wxFrame& window, bool working)
{
    GtkWidget* widget = window.GetHandle();
    GdkWindow* shown = widget ? gtk_widget_get_window(widget) : nullptr;
    if (!shown) return;
    GdkCursor* pointer = working ? gdk_cursor_new_from_name(gdk_window_get_display(shown), "progress") : nullptr;
    gdk_window_set_cursor(shown, pointer);
    if (pointer) g_object_unref(pointer);
}
