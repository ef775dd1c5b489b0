// GTK's folder chooser, asked to accept a name typed in its location field
// that names nothing, creates that folder and returns it. Every way of
// accepting it (Return, the Open button by mouse or keyboard, its mnemonic)
// passes through the two handlers here first, which refuse such a name.
#include "folder_chooser.h"

#include <gtk/gtk.h>
#include <string>
#include <wx/dirdlg.h>

namespace {

// The chooser and its location field, once the user has typed in it.
struct Chooser {
    GtkWidget* dialog = nullptr;
    GtkWidget* location = nullptr;
};

gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data);

bool is_location_field(GtkWidget* widget)
{
    return widget != nullptr && GTK_IS_ENTRY(widget) &&
           std::string(G_OBJECT_TYPE_NAME(widget)) == "GtkFileChooserEntry";
}

// A completion the field offers is the selected text up to its end; it is
// not what was typed. True when there was one.
bool drop_offered_completion(GtkWidget* location)
{
    int start = 0, end = 0;
    GtkEditable* editable = GTK_EDITABLE(location);
    if (!gtk_editable_get_selection_bounds(editable, &start, &end) ||
        end != gtk_entry_get_text_length(GTK_ENTRY(location)))
        return false;
    gtk_editable_delete_text(editable, start, end);
    return true;
}

// Whether accepting the chooser now would choose a folder that exists: the
// field is empty or hidden (the folder shown or selected is chosen), or it
// names an existing folder, as the chooser reads it.
bool accepts_an_existing_folder(GtkFileChooser* chooser, GtkWidget* location)
{
    if (location == nullptr || !gtk_widget_get_mapped(location)) return true;
    std::string typed = gtk_entry_get_text(GTK_ENTRY(location));
    if (typed.empty()) return true;
    std::string path;
    if (typed.front() == '/') {
        path = typed;
    } else if (typed.front() == '~' && (typed.size() == 1 || typed[1] == '/')) {
        path = std::string(g_get_home_dir()) + typed.substr(1);
    } else {
        gchar* shown = gtk_file_chooser_get_current_folder(chooser);
        if (shown == nullptr) return false;
        path = std::string(shown) + "/" + typed;
        g_free(shown);
    }
    return g_file_test(path.c_str(), G_FILE_TEST_IS_DIR);
}

void on_focus_set(GtkWindow*, GtkWidget* widget, gpointer data)
{
    auto* chooser = static_cast<Chooser*>(data);
    if (!is_location_field(widget) || chooser->location == widget) return;
    if (chooser->location)
        g_object_remove_weak_pointer(G_OBJECT(chooser->location), reinterpret_cast<gpointer*>(&chooser->location));
    chooser->location = widget;
    g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&chooser->location));
    // While the field's list of completions is shown, the keys go to the
    // field alone, not through the dialog.
    g_signal_connect(widget, "key-press-event", G_CALLBACK(on_key_press), chooser);
}

bool is_accept_key(const GdkEventKey* event, GtkWidget* focus, GtkWidget* accept)
{
    switch (event->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
        return true;
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
        return focus == accept;
    default:
        // A mnemonic, the Open button's among them.
        return (event->state & GDK_MOD1_MASK) != 0;
    }
}

gboolean refuse_if_it_names_nothing(GtkWidget* dialog, Chooser* chooser, bool typed_here)
{
    const bool dropped = typed_here && chooser->location && drop_offered_completion(chooser->location);
    if (!accepts_an_existing_folder(GTK_FILE_CHOOSER(dialog), chooser->location)) {
        gtk_widget_error_bell(dialog);
        return TRUE;  // handled: nothing is created, and the chooser stays
    }
    if (!dropped) return FALSE;
    // The field shows its completions again for what is left, and would
    // take this key for them: the folder typed is chosen here.
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    return TRUE;
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data)
{
    auto* chooser = static_cast<Chooser*>(data);
    GtkWidget* dialog = chooser->dialog;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
    on_focus_set(GTK_WINDOW(dialog), focus, chooser);
    GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    if (!is_accept_key(event, focus, accept)) return FALSE;
    return refuse_if_it_names_nothing(dialog, chooser, focus != nullptr && focus == chooser->location);
}

gboolean on_accept_pressed(GtkWidget*, GdkEventButton*, gpointer dialog)
{
    auto* chooser = static_cast<Chooser*>(g_object_get_data(G_OBJECT(dialog), "orvessa-chooser"));
    return refuse_if_it_names_nothing(GTK_WIDGET(dialog), chooser, false);
}

}  // namespace

void choose_existing_folders_only(wxDirDialog& dialog)
{
    GtkWidget* widget = dialog.GetHandle();
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(widget), FALSE);
    // Lives as long as the chooser.
    auto* chooser = new Chooser{widget};
    g_object_set_data_full(G_OBJECT(widget), "orvessa-chooser", chooser, [](gpointer data) {
        auto* held = static_cast<Chooser*>(data);
        if (held->location) g_object_remove_weak_pointer(G_OBJECT(held->location), reinterpret_cast<gpointer*>(&held->location));
        delete held;
    });
    g_signal_connect(widget, "set-focus", G_CALLBACK(on_focus_set), chooser);
    g_signal_connect(widget, "key-press-event", G_CALLBACK(on_key_press), chooser);
    if (GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(widget), GTK_RESPONSE_ACCEPT))
        g_signal_connect(accept, "button-press-event", G_CALLBACK(on_accept_pressed), widget);
}
