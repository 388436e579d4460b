/*
 * Writes a resizable window's minimum and maximum size into its X11 size hints, in physical
 * pixels, when the settle timer fires after a move, resize or visibility change. On other
 * platforms apply does nothing.
 */
#include "app/NativeSizeHints.h"

#if JUCE_LINUX || JUCE_BSD
 #include <X11/Xlib.h>
 #include <X11/Xutil.h>
#endif

NativeSizeHints::NativeSizeHints (juce::ResizableWindow& w) : window (w)
{
    window.addComponentListener (this);
}

NativeSizeHints::~NativeSizeHints()
{
    stopTimer();
    window.removeComponentListener (this);
}

void NativeSizeHints::apply()
{
   #if JUCE_LINUX || JUCE_BSD
    auto* peer = window.getPeer();
    auto* constrainer = window.getConstrainer();

    if (peer == nullptr || constrainer == nullptr || ! window.isResizable())
        return;

    // A connection of our own: setting a property on another client's window is ordinary X.
    Display* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return;

    const auto handle = reinterpret_cast<::Window> (peer->getNativeHandle());
    const auto factor = peer->getPlatformScaleFactor();

    if (XSizeHints* hints = XAllocSizeHints())
    {
        long supplied = 0;
        // The current hints are read first, so every field other than the min/max sizes and their
        // flags is written back as JUCE left it.
        XGetWMNormalHints (display, handle, hints, &supplied);

        // Logical limit times the platform factor: with factor 1.5 and a minimum width of 1120 the
        // hint is 1680 pixels; jmax keeps each hint at least 1.
        hints->min_width  = juce::jmax (1, juce::roundToInt (factor * constrainer->getMinimumWidth()));
        hints->min_height = juce::jmax (1, juce::roundToInt (factor * constrainer->getMinimumHeight()));
        hints->max_width  = juce::jmax (1, juce::roundToInt (factor * constrainer->getMaximumWidth()));
        hints->max_height = juce::jmax (1, juce::roundToInt (factor * constrainer->getMaximumHeight()));
        hints->flags |= PMinSize | PMaxSize;

        XSetWMNormalHints (display, handle, hints);
        XFree (hints);
    }

    XFlush (display);
    XCloseDisplay (display);
   #endif
}
