// The memory anchor of the agents' idle benchmark: the least a program that
// waits in a GLib main loop holds resident. It waits until it is terminated.
#include <glib-unix.h>
#include <glib.h>

#include <csignal>

int main()
{
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
    }, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return 0;
}
