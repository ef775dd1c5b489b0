#pragma once

// The window as the tests start it, with the means to drive it.

#include "dialog_expectations.h"
#include "file_lister.h"
#include "window_title.h"

#include <cctype>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

class Window : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = new FileLister(nullptr, wxString::FromUTF8(window_title));
        frame->Show();
        ASSERT_TRUE(pump_until([&] { return frame->IsShownOnScreen() && frame->panel->GetSize().x > 0; }))
            << "the window never appeared";
    }

    void TearDown() override
    {
        if (!wxTopLevelWindows.IsEmpty()) {
            for (wxWindow* w : wxTopLevelWindows) w->Destroy();
            EXPECT_TRUE(pump_until([] { return wxTopLevelWindows.IsEmpty(); })) << "the window was not destroyed";
        }
    }

    std::vector<wxCheckBox*> boxes() const
    {
        return {frame->cb_list_folders, frame->cb_list_files, frame->cb_recurse_folders,
                frame->cb_size_short,   frame->cb_size_full,  frame->cb_include_datetime};
    }

    void tick(wxCheckBox* box)
    {
        const bool before = box->IsChecked();
        click_control(box);
        ASSERT_TRUE(pump_until([&] { return box->IsChecked() != before; }, 5))
            << "click on \"" << utf8(box->GetLabel()) << "\" did not land";
    }

    // Clicks OK; the dialogs are answered by the expectations of the
    // enclosing wxTEST_DIALOG. Waits until the run is over.
    void run_through_ok()
    {
        click_control(frame->ok_button);
        ASSERT_TRUE(pump_until([&] { return !frame->run_under_way() && frame->ok_button->IsEnabled(); }))
            << "the run did not end";
    }

    // A whole run: OK clicked, `folder` chosen, the report named `target`,
    // and what the message box that ends the run showed.
    // `meanwhile`: what happens elsewhere while the save dialog is open.
    MessageSeen run_to_message(const std::string& folder, const std::string& target,
                               std::function<void()> meanwhile = {})
    {
        DirDialogSeen dir;
        FileDialogSeen file;
        MessageSeen message;
        wxTEST_DIALOG(run_through_ok(), ExpectDirDialog(dir, folder),
                      ExpectFileDialog(file, target, wxID_OK, -1, std::move(meanwhile)), ExpectMessage(message));
        return message;
    }

    FileLister* frame = nullptr;
};

// "Orvessas YYYY-mm-dd HH-MM-SS.txt"
inline bool is_default_filename(const std::string& name)
{
    const std::string shape = "Orvessas 0000-00-00 00-00-00.txt";
    if (name.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit_wanted = shape[i] == '0';
        if (digit_wanted ? !std::isdigit(static_cast<unsigned char>(name[i])) : name[i] != shape[i]) return false;
    }
    return true;
}
