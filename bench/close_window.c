/* Asks a window to close the way a window manager's close button does (a WM_DELETE_WINDOW
 * message): the bench's display runs no window manager. For the app that hides the window.
 * Usage: close-window WINDOW_ID */
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fputs("usage: close-window WINDOW_ID\n", stderr);
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (display == NULL) {
        fputs("cannot open the display\n", stderr);
        return 1;
    }
    XEvent event = { 0 };
    event.xclient.type = ClientMessage;
    event.xclient.window = (Window)strtoul(argv[1], NULL, 0);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}
