#include "window_driving.h"

#include <gtk/gtk.h>
#include <wx/uiaction.h>

void click_control(wxWindow* control)
{
    wxUIActionSimulator input;
    const wxRect r = control->GetScreenRect();
    input.MouseMove(r.GetPosition() + wxPoint(r.width / 2, r.height / 2));
    wxYield();
    input.MouseClick();
    wxYield();
}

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
