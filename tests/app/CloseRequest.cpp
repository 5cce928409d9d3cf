/*
 * Sends a close message to the first direct child of the root window whose name equals the title;
 * with no display or no match it does nothing.
 */
#include "tests/app/CloseRequest.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

void AskToClose(const char* title) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    Window target = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !target; ++i) {
            char* name = nullptr;
            if (XFetchName(display, children[i], &name) && name) {
                if (std::string(name) == title) target = children[i];
                XFree(name);
            }
        }
        if (children) XFree(children);
    }
    if (target) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        // With format 32, Xlib takes the data as an array of long, whatever the size of long.
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, target, False, NoEventMask, &event);
        // XSendEvent only puts the request in the connection's buffer; this passes it to the
        // server.
        XFlush(display);
    }
    XCloseDisplay(display);
}
