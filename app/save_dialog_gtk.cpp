// The GTK file chooser keeps the name as it is when the file type changes:
// the name follows the type here.
#include "save_dialog.h"

#include "run_launch.h"

#include <gtk/gtk.h>
#include <string>
#include <utility>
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

// The name as typed, kept out of the recent files: the dialog adds it
// through a look-up that ends later, so it is taken out whenever it comes.
std::string& kept_out()
{
    static std::string uri;
    return uri;
}

void take_out_kept(GtkRecentManager* recent)
{
    if (!kept_out().empty() && gtk_recent_manager_has_item(recent, kept_out().c_str()))
        gtk_recent_manager_remove_item(recent, kept_out().c_str(), nullptr);
}

void on_recent_files_changed(GtkRecentManager* recent, gpointer)
{
    take_out_kept(recent);
}

std::string uri_of(const std::string& path)
{
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri == nullptr) return {};
    std::string kept(uri);
    g_free(uri);
    return kept;
}

}  // namespace

void keep_out_of_recent_files(const std::string& typed)
{
    GtkRecentManager* recent = gtk_recent_manager_get_default();
    static bool following = false;
    if (!std::exchange(following, true))
        g_signal_connect(recent, "changed", G_CALLBACK(on_recent_files_changed), nullptr);
    kept_out() = uri_of(typed);
    take_out_kept(recent);
}

void add_to_recent_files(const std::string& written)
{
    const std::string uri = uri_of(written);
    if (!uri.empty()) gtk_recent_manager_add_item(gtk_recent_manager_get_default(), uri.c_str());
}

void follow_file_type_with_extension(wxFileDialog& dialog)
{
    g_signal_connect(dialog.GetHandle(), "notify::filter", G_CALLBACK(on_file_type_selected), nullptr);
}
