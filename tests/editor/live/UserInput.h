#pragma once

// A user's mouse and keyboard on the display, through the XTest extension, and where the X keyboard
// focus is.
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <string>
#include <thread>

namespace vorn::test
{
class UserInput
{
public:
    UserInput() : display (XOpenDisplay (nullptr)) {}
    ~UserInput()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    bool isOpen() const { return display != nullptr; }

    void click (juce::Point<int> where)
    {
        XTestFakeMotionEvent (display, -1, where.x, where.y, CurrentTime);
        sync();
        XTestFakeButtonEvent (display, 1, True, CurrentTime);
        sync();
        XTestFakeButtonEvent (display, 1, False, CurrentTime);
        sync();
    }

    // Turns the wheel at a point by notches (positive: up, negative: down).
    void wheel (juce::Point<int> where, int notches)
    {
        XTestFakeMotionEvent (display, -1, where.x, where.y, CurrentTime);
        sync();
        const unsigned int button = notches > 0 ? 4 : 5;
        for (int i = 0; i < std::abs (notches); ++i)
        {
            XTestFakeButtonEvent (display, button, True, CurrentTime);
            XTestFakeButtonEvent (display, button, False, CurrentTime);
            sync();
        }
    }

    // One key by its X name ("a", "Return", "Down"), with Control held when asked.
    void key (const char* name, bool control = false)
    {
        const auto code = XKeysymToKeycode (display, XStringToKeysym (name));
        const auto controlCode = XKeysymToKeycode (display, XK_Control_L);
        if (control)
            XTestFakeKeyEvent (display, controlCode, True, CurrentTime);
        XTestFakeKeyEvent (display, code, True, CurrentTime);
        XTestFakeKeyEvent (display, code, False, CurrentTime);
        if (control)
            XTestFakeKeyEvent (display, controlCode, False, CurrentTime);
        sync();
    }

    // Letters and digits, one key each.
    void type (const std::string& text)
    {
        for (const char c : text)
            key (std::string (1, c).c_str());
    }

    // The window that has the X keyboard focus.
    unsigned long focusWindow()
    {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus (display, &focus, &revert);
        return focus;
    }

    // The window and its ancestors up to the root.
    bool isInside (unsigned long window, unsigned long ancestor)
    {
        for (Window w = window; w != 0;)
        {
            if (w == ancestor)
                return true;
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (XQueryTree (display, w, &root, &parent, &children, &count) == 0)
                return false;
            if (children != nullptr)
                XFree (children);
            if (w == root)
                return false;
            w = parent;
        }
        return false;
    }

private:
    void sync()
    {
        XSync (display, False);
        std::this_thread::sleep_for (std::chrono::milliseconds (40));
    }

    Display* display;
};
} // namespace vorn::test
