// The demo game client: what the demo release ships as the game program. It
// shows a small window saying it runs and ends when the window is closed;
// without a display it only prints that it runs.
//
// With VESNOR_DEMO_STARTED set to a file path it also writes one line there
// once it runs, so that a script or a test can see the launcher started it.
#include <cstdio>
#include <cstdlib>

#include <gtk/gtk.h>

namespace {

constexpr const char* kRunning = "Vesnor demo client is running.";

void note_started() {
    const char* file = std::getenv("VESNOR_DEMO_STARTED");
    if (file == nullptr || *file == '\0') return;
    if (FILE* out = std::fopen(file, "w")) {
        std::fputs("running\n", out);
        std::fclose(out);
    }
}

void show_window() {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Vesnor demo client");
    gtk_window_set_default_size(GTK_WINDOW(window), 360, 140);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    GtkWidget* label = gtk_label_new(kRunning);
    gtk_container_add(GTK_CONTAINER(window), label);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
}

}  // namespace

int main(int argc, char** argv) {
    std::printf("%s\n", kRunning);
    std::fflush(stdout);
    if (!gtk_init_check(&argc, &argv)) {
        std::printf("No display: the demo client has no window to show and ends.\n");
        note_started();
        return 0;
    }
    show_window();
    note_started();
    gtk_main();
    return 0;
}
