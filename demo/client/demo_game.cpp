// The demo game client: what the demo release ships as the game program. It
// shows a small window saying it runs and ends when the window is closed;
// without a display it only prints that it runs.
//
// With VESNOR_DEMO_STARTED set to a file path it also writes "running" there
// once it runs (and "account=" with the login it got, when it got one), so
// that a script or a test can see the launcher started it.
//
// Started with an autologin account ("account=..." and "password=..."), it
// shows the login it got, as a real client would log in with it; the
// password is never shown.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtk/gtk.h>

namespace {

constexpr const char* kRunning = "Vesnor demo client is running.";

// The value of the "account=" argument; empty without one.
std::string account_of(int argc, char** argv) {
    constexpr const char* kPrefix = "account=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kPrefix, std::strlen(kPrefix)) == 0) return argv[i] + std::strlen(kPrefix);
    }
    return {};
}

std::string status_text(const std::string& account) {
    if (account.empty()) return kRunning;
    return std::string(kRunning) + "\nLogged in as " + account + ".";
}

void note_started(const std::string& account) {
    const char* file = std::getenv("VESNOR_DEMO_STARTED");
    if (file == nullptr || *file == '\0') return;
    if (FILE* out = std::fopen(file, "w")) {
        std::fputs("running\n", out);
        if (!account.empty()) std::fprintf(out, "account=%s\n", account.c_str());
        std::fclose(out);
    }
}

void show_window(const std::string& text) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Vesnor demo client");
    gtk_window_set_default_size(GTK_WINDOW(window), 360, 140);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_container_add(GTK_CONTAINER(window), label);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string account = account_of(argc, argv);  // before GTK takes its own options out
    const std::string text = status_text(account);
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    if (!gtk_init_check(&argc, &argv)) {
        std::printf("No display: the demo client has no window to show and ends.\n");
        note_started(account);
        return 0;
    }
    show_window(text);
    note_started(account);
    gtk_main();
    return 0;
}
