// Runs the window tests inside a wx application with a real display.
#include "dialog_expectations.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <wx/log.h>
#include <wx/wx.h>

namespace {

// Outside any wxTEST_DIALOG every modal dialog is a failure, answered with
// cancel so that nothing waits for a click.
class NoDialogsHook : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dialog) override
    {
        ADD_FAILURE() << "unexpected dialog \"" << dialog->GetTitle().utf8_str().data() << "\"";
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

class TestApp : public wxApp {
public:
    bool OnInit() override
    {
        // Log messages to stderr, never as a modal box at exit.
        delete wxLog::SetActiveTarget(new wxLogStderr);
        hook_.Register();
        return true;
    }
    int OnExit() override
    {
        hook_.Unregister();
        return wxApp::OnExit();
    }

private:
    NoDialogsHook hook_;
};

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();  // listing needs no display
    // GTK's settings in memory, not in the user's.
    if (!wxGetEnv("GSETTINGS_BACKEND", nullptr)) wxSetEnv("GSETTINGS_BACKEND", "memory");
    // A failed wx check is a test failure, never a modal box that waits.
    wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
        ADD_FAILURE_AT(file.utf8_str().data(), line)
            << "wx check failed in " << func.utf8_str().data() << ": " << cond.utf8_str().data() << " "
            << msg.utf8_str().data();
    });

    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "no display: run the window tests under xvfb-run\n");
        return 1;
    }
    if (!wxTheApp->CallOnInit()) return 1;
    const int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
