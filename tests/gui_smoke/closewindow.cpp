// Asks every window shown on the X screen to close, as a window manager's close button does
// (the WM_DELETE_WINDOW message): the smoke test ends the program through its own quit path
// with it. Exits with 0 when at least one window was asked, 1 otherwise.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>

namespace {

bool takes_delete(Display *display, Window window, Atom delete_window) {
    Atom *protocols = nullptr;
    int count = 0;
    if (!XGetWMProtocols(display, window, &protocols, &count)) return false;
    bool found = false;
    for (int i = 0; i < count; ++i)
        found = found || protocols[i] == delete_window;
    XFree(protocols);
    return found;
}

// A window that closes between the list and the look fails its request by the return value
// alone; Xlib's own handler would end this tool on it.
int pass_over(Display *, XErrorEvent *) {
    return 0;
}

} // namespace

int main() {
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        fprintf(stderr, "closewindow: no display\n");
        return 1;
    }
    XSetErrorHandler(pass_over);
    Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned int count = 0;
    int asked = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
            if (attributes.map_state != IsViewable) continue;
            if (!takes_delete(display, children[i], delete_window)) continue;
            XEvent event = {};
            event.xclient.type = ClientMessage;
            event.xclient.window = children[i];
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(delete_window);
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(display, children[i], False, NoEventMask, &event);
            ++asked;
        }
        XFree(children);
    }
    XFlush(display);
    XCloseDisplay(display);
    printf("closewindow: asked %d window(s) to close\n", asked);
    return asked > 0 ? 0 : 1;
}
