#include "file_lister.h"
#include "window_title.h"

#include <wx/uilocale.h>
#include <wx/wx.h>

class OrvessaApp : public wxApp {
public:
    bool OnInit() override
    {
        // The toolkit's own texts (the dialogs' buttons and places) in the
        // user's language; the program's texts and the report are fixed
        // and the same in every locale.
        wxUILocale::UseDefault();
        auto* window = new FileLister(nullptr, wxString::FromUTF8(window_title));
        window->Show();
        return true;
    }

    int OnExit() override
    {
        // The window is gone; a run released as it closed ends here, once
        // the system lets its last call go, with its report closed.
        FileLister::wait_for_released_runs();
        return wxApp::OnExit();
    }
};

wxIMPLEMENT_APP(OrvessaApp);
