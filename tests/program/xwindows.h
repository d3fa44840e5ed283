#pragma once
// What a person does to the program's windows on an X server, done from a test: find the
// windows shown by their titles, close one as a window manager's close button does, and type
// keys into one. Keys go to the window as events sent to it, after the window was given the
// input focus, as a person's click on it would: the program's shortcuts act only in its
// active window. The program's windows come and go while a test looks at them: a window gone
// between the list and the look is passed over, never an error that ends the test's process
// (Xlib's own handler exits, leaving the X server and the program running).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <string>
#include <vector>

namespace run_test {

class x_display {
public:
    explicit x_display(const std::string &name) : display_(XOpenDisplay(name.c_str())) {
        XSetErrorHandler(pass_over);
    }
    ~x_display() {
        if (display_) XCloseDisplay(display_);
    }
    x_display(const x_display &) = delete;
    x_display &operator=(const x_display &) = delete;
    bool open() const { return display_ != nullptr; }

    // The titles of the windows shown on the screen, a menu's untitled window included.
    std::vector<std::string> shown() const {
        std::vector<std::string> titles;
        for (Window w : shown_windows())
            titles.push_back(title(w));
        return titles;
    }
    bool shows(const std::string &wanted) const {
        for (const std::string &t : shown())
            if (t == wanted) return true;
        return false;
    }

    // Asks the window of that title to close; false when none is shown.
    bool close(const std::string &wanted) {
        const Window w = find(wanted);
        if (!w) return false;
        Atom protocols = XInternAtom(display_, "WM_PROTOCOLS", False);
        Atom delete_window = XInternAtom(display_, "WM_DELETE_WINDOW", False);
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(delete_window);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, w, False, NoEventMask, &event);
        XFlush(display_);
        return true;
    }

    // Gives the window of that title the input focus; false when none is shown.
    bool focus(const std::string &wanted) {
        const Window w = find(wanted);
        if (!w) return false;
        XSetInputFocus(display_, w, RevertToParent, CurrentTime);
        XSync(display_, False);
        return true;
    }

    // Presses and lets go of the key with the modifiers held (ControlMask, ShiftMask,
    // Mod1Mask for Alt) in the window of that title; false when none is shown.
    bool key(const std::string &wanted, KeySym symbol, unsigned int modifiers = 0) {
        const Window w = find(wanted);
        if (!w) return false;
        XEvent event = {};
        XKeyEvent &k = event.xkey;
        k.display = display_;
        k.window = w;
        k.root = DefaultRootWindow(display_);
        k.subwindow = None;
        k.time = CurrentTime;
        k.x = k.y = k.x_root = k.y_root = 1;
        k.state = modifiers;
        k.keycode = XKeysymToKeycode(display_, symbol);
        k.same_screen = True;
        k.type = KeyPress;
        XSendEvent(display_, w, True, KeyPressMask, &event);
        k.type = KeyRelease;
        XSendEvent(display_, w, True, KeyReleaseMask, &event);
        XFlush(display_);
        return true;
    }

private:
    Display *display_;

    // A request on a window that is gone fails by its return value alone.
    static int pass_over(Display *, XErrorEvent *) { return 0; }

    std::vector<Window> shown_windows() const {
        std::vector<Window> found;
        if (!display_) return found;
        Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return found;
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display_, children[i], &attributes) &&
                attributes.map_state == IsViewable)
                found.push_back(children[i]);
        }
        XFree(children);
        return found;
    }
    std::string title(Window w) const {
        char *name = nullptr;
        std::string text;
        if (XFetchName(display_, w, &name) && name) text = name;
        if (name) XFree(name);
        return text;
    }
    Window find(const std::string &wanted) const {
        for (Window w : shown_windows())
            if (title(w) == wanted) return w;
        return 0;
    }
};

} // namespace run_test
