// The GTK file chooser keeps the name as it is when the file type changes:
// the name follows the type here.
#include "save_dialog.h"

#include "run_launch.h"

#include <gtk/gtk.h>
#include <string>
#include <wx/filedlg.h>

namespace {

void on_file_type_selected(GObject* object, GParamSpec*, gpointer)
{
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(object);
    GtkFileFilter* selected = gtk_file_chooser_get_filter(chooser);
    if (selected == nullptr) return;
    // wx adds the filters in the order of the wildcard, so a filter's place
    // in the list is its index.
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    const int index = g_slist_index(filters, selected);
    g_slist_free(filters);
    gchar* name = gtk_file_chooser_get_current_name(chooser);
    if (name == nullptr) return;
    const std::string shown = name_for_filter(name, index);
    if (shown != name) gtk_file_chooser_set_current_name(chooser, shown.c_str());
    g_free(name);
}

}  // namespace

void follow_file_type_with_extension(wxFileDialog& dialog)
{
    g_signal_connect(dialog.GetHandle(), "notify::filter", G_CALLBACK(on_file_type_selected), nullptr);
}
