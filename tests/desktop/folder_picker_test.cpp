// The system's folder dialog under a real display (Xvfb in CI), answered the
// way a user would: Escape, Cancel, the window's close, or Select in a folder.

#ifndef _WIN32

#include "desktop/folder_picker.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/path_text.hpp"
#include "desktop/web_window.hpp"
#include "support/folder_dialog.hpp"
#include "support/gtk_wait.hpp"
#include "support/test_files.hpp"

namespace vesnor::platform {
namespace {

namespace fs = std::filesystem;
namespace vt = vesnor::testing;

// Moves the dialog into `folder`, then presses Select once it is there.
std::function<bool(GtkWidget*)> select_in(const fs::path& folder) {
    // Returning false asks to be called again. `moved` lives in the closure across those calls, so
    // the folder is set once and its loading is not restarted each time.
    return [folder, moved = false](GtkWidget* dialog) mutable {
        if (!moved) {
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
            moved = true;
        }
        // GTK changes the folder asynchronously. Pressing Select before the dialog reports the new
        // folder could return the old one.
        if (test::dialog_folder(dialog) != folder.string()) return false;
        gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT)));
        return true;
    };
}

TEST(FolderPicker, AnsweredLikeAUser) {
    REQUIRE_DISPLAY();
    vt::TempDir dir;
    // The non-ASCII folder name makes the last case check the conversion to UTF-8 as well.
    const fs::path games = dir.path() / "игры" / "Interlude";
    fs::create_directories(games);
    struct Case {
        const char* name;
        std::function<bool(GtkWidget*)> act;
        // Empty means the user dismissed the dialog, which is a normal result and not an error.
        std::optional<std::string> expected;
    } cases[] = {
        {"Escape", [](GtkWidget* d) { return test::press_escape(d); }, std::nullopt},
        {"Cancel", [](GtkWidget* d) { return gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL), true; },
         std::nullopt},
        {"closed", [](GtkWidget* d) { return gtk_window_close(GTK_WINDOW(d)), true; }, std::nullopt},
        {"Select in a folder", select_in(games), path_utf8(games)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Must be in place before pick_folder, which does not return until the dialog has been
        // answered.
        test::FolderDialogAction action(c.act);
        auto picked = desktop::pick_folder(desktop::FolderPickerRequest{});
        // Two layers: the outer result tells whether the dialog worked, the inner optional whether
        // a folder was chosen.
        ASSERT_TRUE(picked) << picked.error().chain();
        EXPECT_TRUE(action.acted());
        EXPECT_FALSE(action.timed_out());
        EXPECT_EQ(*picked, c.expected);
        // A dialog left open here could be taken for the next case's dialog.
        EXPECT_EQ(test::shown_folder_dialog(), nullptr);
    }
}

TEST(FolderPicker, OpensInTheStartFolderWhenItExists) {
    REQUIRE_DISPLAY();
    vt::TempDir dir;
    const fs::path start = dir.path() / "start here";
    fs::create_directories(start);
    bool seen = false;
    test::FolderDialogAction action([&](GtkWidget* d) {
        // Cancels only after the start folder is showing. If it never shows, `seen` stays false
        // and the test fails on that.
        if (test::dialog_folder(d) != start.string()) return false;
        seen = true;
        gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
        return true;
    });
    auto picked = desktop::pick_folder(desktop::FolderPickerRequest{start, nullptr});
    ASSERT_TRUE(picked) << picked.error().chain();
    EXPECT_TRUE(seen) << "the dialog never showed the start folder";
    EXPECT_FALSE(action.timed_out());
    EXPECT_EQ(*picked, std::nullopt);
}

TEST(FolderPicker, MissingStartFolderStillOpensTheDialog) {
    REQUIRE_DISPLAY();
    vt::TempDir dir;
    // The comma operator runs the void GTK call and then yields true, the sign that the action is
    // finished.
    test::FolderDialogAction action([](GtkWidget* d) { return gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL), true; });
    // "gone" is never created, so the request names a folder that does not exist; the dialog must
    // still open, not fail.
    auto picked = desktop::pick_folder(desktop::FolderPickerRequest{dir.path() / "gone", nullptr});
    ASSERT_TRUE(picked) << picked.error().chain();
    EXPECT_TRUE(action.acted());
    EXPECT_EQ(*picked, std::nullopt);
}

TEST(FolderPicker, ModalToItsOwnerWindow) {
    REQUIRE_DISPLAY();
    vt::TempDir dir;
    auto loop = desktop::create_event_loop();
    ASSERT_TRUE(loop) << loop.error().chain();
    desktop::WebWindowAttributes attributes;
    attributes.title = "folder picker owner";
    attributes.user_data_folder = dir.path() / "WebView";
    // Declared after the loop and the temporary folder, so the window is destroyed before both of
    // them.
    auto owner = desktop::create_web_window(**loop, attributes);
    ASSERT_TRUE(owner) << owner.error().chain();
    (*owner)->show();
    GtkWindow* parent = nullptr;
    bool modal = false;
    test::FolderDialogAction action([&](GtkWidget* d) {
        // Parent and modality are read while the dialog is still open; after the response it may
        // no longer exist.
        parent = gtk_window_get_transient_for(GTK_WINDOW(d));
        modal = gtk_window_get_modal(GTK_WINDOW(d));
        gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
        return true;
    });
    auto picked = desktop::pick_folder(desktop::FolderPickerRequest{std::nullopt, owner->get()});
    ASSERT_TRUE(picked) << picked.error().chain();
    EXPECT_EQ(static_cast<void*>(parent), (*owner)->native_handle());
    EXPECT_TRUE(modal);
}

TEST(FolderPicker, WithoutADisplayIsAnError) {
    // Needs no display, so unlike the other tests it has no display requirement. An error rather
    // than an empty choice lets the caller tell this from a user who cancelled.
    vt::ScopedEnv env("DISPLAY", std::nullopt);
    env.set("WAYLAND_DISPLAY", std::nullopt);
    auto picked = desktop::pick_folder(desktop::FolderPickerRequest{});
    ASSERT_FALSE(picked);
    EXPECT_EQ(picked.error().chain(), "folder dialog: no display");
}

}  // namespace
}  // namespace vesnor::platform

#endif
