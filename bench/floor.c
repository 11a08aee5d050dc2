/* The smallest program of the app's engine: one 450x600 GTK window with one WebKit web view
 * loading the URL given on the command line. It prints one line with a CLOCK_MONOTONIC time when
 * the first load finishes, which the bench compares with the app's own start.
 * Usage: floor URL */
#include <gtk/gtk.h>
#include <stdio.h>
#include <time.h>
#include <webkit2/webkit2.h>

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    (void)data;
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    printf("floor: first load finished at %ld.%09ld\n", (long)now.tv_sec, now.tv_nsec);
    fflush(stdout);
    g_signal_handlers_disconnect_by_func(view, on_load_changed, NULL);
}

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    if (argc != 2) {
        fputs("usage: floor URL\n", stderr);
        return 2;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 450, 600);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
