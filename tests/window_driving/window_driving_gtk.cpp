#include "window_driving.h"

#include <gtk/gtk.h>

std::string opened_at(wxDirDialog* dialog)
{
    // GTK sets the chooser's folder a moment after the dialog is created,
    // and wx keeps no copy.
    std::string folder;
    pump_until(
        [&] {
            gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog->GetHandle()));
            if (current) folder = current;
            g_free(current);
            return !folder.empty();
        },
        5);
    return folder;
}
