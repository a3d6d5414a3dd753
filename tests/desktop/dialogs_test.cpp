/*
 * Checks the message boxes on builds other than Windows, first without a display, where the text
 * goes to standard error, then on screen. The on-screen question returns only when answered, so a
 * GTK timer plays the user while the call runs. The timer reads the box into a RetryBoxVisit and
 * clicks a button, and the test compares what was stored once the call is back.
 */
#include "desktop/dialogs.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/test_files.hpp"

#ifndef _WIN32
#include <gtk/gtk.h>

#include "support/gtk_wait.hpp"
#endif

namespace vesnor::platform {
namespace {

#ifndef _WIN32
TEST(PlatformDialogs, WithoutDisplayTheMessageGoesToStandardError) {
    vesnor::testing::ScopedEnv env;
    env.set("DISPLAY", std::nullopt);
    // One variable is unset and the other empty; together they must count as having no display.
    env.set("WAYLAND_DISPLAY", "");
    ::testing::internal::CaptureStderr();
    desktop::show_error_message_box("Launcher — ошибка запуска", "Не удалось определить версию Windows.");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Launcher — ошибка запуска: Не удалось определить версию Windows.\n");
}

TEST(PlatformDialogs, WithoutDisplayTheRetryQuestionGoesToStandardErrorAndCloses) {
    vesnor::testing::ScopedEnv env;
    env.set("DISPLAY", std::nullopt);
    env.set("WAYLAND_DISPLAY", "");
    ::testing::internal::CaptureStderr();
    // With nobody to ask, the answer is the same false that the close button gives.
    EXPECT_FALSE(desktop::ask_retry_message_box("Launcher", "The page stopped.", "Retry", "Close"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Launcher: The page stopped.\n");
}

// What the test reads of the message box on screen, and which button it clicks.
struct RetryBoxVisit {
    bool click_retry = true;
    bool done = false;
    std::string text, retry_label, close_label;

    // Runs on each timer tick until it has clicked. While the box or its buttons are not there yet
    // it asks for another tick, so the test does not depend on how fast the box appears.
    static gboolean visit(gpointer data) {
        auto* v = static_cast<RetryBoxVisit*>(data);
        GtkWidget* box = shown_message_box();
        if (!box) return G_SOURCE_CONTINUE;
        gchar* text = nullptr;
        // g_object_get hands over a copy of the string, which has to be freed here.
        g_object_get(box, "text", &text, nullptr);
        v->text = text ? text : "";
        g_free(text);
        // Buttons are looked up by response, not by label, so swapped labels would show in the
        // comparison.
        GtkWidget* retry = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_ACCEPT);
        GtkWidget* close = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_CLOSE);
        if (!retry || !close) return G_SOURCE_CONTINUE;
        // The labels belong to the buttons and are copied before the click, which may destroy the
        // box.
        v->retry_label = gtk_button_get_label(GTK_BUTTON(retry));
        v->close_label = gtk_button_get_label(GTK_BUTTON(close));
        gtk_button_clicked(GTK_BUTTON(v->click_retry ? retry : close));
        v->done = true;
        return G_SOURCE_REMOVE;
    }

    // Only mapped boxes count, so one that is built but not yet on screen is not clicked.
    static GtkWidget* shown_message_box() {
        GtkWidget* found = nullptr;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* it = toplevels; it; it = it->next)
            if (GTK_IS_MESSAGE_DIALOG(it->data) && gtk_widget_get_mapped(GTK_WIDGET(it->data))) found = GTK_WIDGET(it->data);
        // Frees the list alone; GTK still owns the windows in it.
        g_list_free(toplevels);
        return found;
    }
};

// The box on screen says the text and has the two given buttons; the button
// the user clicks is the answer.
TEST(PlatformDialogs, RetryQuestionAnswersWithTheButtonClicked) {
    REQUIRE_DISPLAY();
    for (const bool retry : {true, false}) {
        SCOPED_TRACE(retry ? "Retry" : "Close");
        RetryBoxVisit visit;
        visit.click_retry = retry;
        const guint source = g_timeout_add(20, &RetryBoxVisit::visit, &visit);
        const bool answer = desktop::ask_retry_message_box("Vesnor", "Страница завершилась.", "Повторить", "Закрыть");
        // After a finished visit the source has already removed itself, and removing it again
        // would make GLib complain. An unfinished one must go now, because it points at `visit`,
        // which dies with this pass of the loop.
        if (!visit.done) g_source_remove(source);
        EXPECT_TRUE(visit.done);
        EXPECT_EQ(answer, retry);
        EXPECT_EQ(visit.text, "Страница завершилась.");
        EXPECT_EQ(visit.retry_label, "Повторить");
        EXPECT_EQ(visit.close_label, "Закрыть");
    }
}
#endif

}  // namespace
}  // namespace vesnor::platform
