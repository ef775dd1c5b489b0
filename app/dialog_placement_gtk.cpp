/*
 * Handles the dialog's "map" signal: it finds the monitor the window landed on, shrinks the window
 * to that monitor's work area if needed, then moves it inside. The size is settled first because
 * the position limits are computed from the fitted size.
 */
#include "dialog_placement.h"

#include <algorithm>
#include <gtk/gtk.h>
#include <wx/dialog.h>

namespace {

// Once the dialog is on the screen, where its size and place are known.
void on_map(GtkWidget* widget, gpointer)
{
    GtkWindow* window = GTK_WINDOW(widget);
    GdkWindow* shown = gtk_widget_get_window(widget);
    if (!shown) return;
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(widget), shown);
    if (!monitor) return;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    // The frame's own size, decorations drawn by the window manager aside.
    GdkRectangle frame;
    gdk_window_get_frame_extents(shown, &frame);
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    // What the frame adds around the window: a frame 820 wide around a window of 800 gives 20. It
    // is held back from the area, since the resize sets the size without it.
    const int extra_width = std::max(frame.width - width, 0), extra_height = std::max(frame.height - height, 0);
    const int fit_width = std::min(width, area.width - extra_width);
    const int fit_height = std::min(height, area.height - extra_height);
    if (fit_width != width || fit_height != height) gtk_window_resize(window, fit_width, fit_height);
    // In an area 1000 wide from 0, that window may start at 180 at most, so a frame at 300 moves
    // to 180.
    const int left = std::clamp(frame.x, area.x, std::max(area.x, area.x + area.width - fit_width - extra_width));
    const int top = std::clamp(frame.y, area.y, std::max(area.y, area.y + area.height - fit_height - extra_height));
    if (left != frame.x || top != frame.y) gtk_window_move(window, left, top);
}

}  // namespace

void keep_on_screen(wxDialog& dialog)
{
    g_signal_connect(dialog.GetHandle(), "map", G_CALLBACK(on_map), nullptr);
}
