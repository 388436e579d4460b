#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Keeps the window manager told of a resizable window's size limits.

    JUCE 7 on X11 writes the minimum and maximum size into the window's size hints and then, in
    the same setBounds, replaces the hints with position and size only, so a window manager never
    learns the limits and lets the performer drag the window smaller than its contents. This
    writes them again shortly after every move or resize, in physical pixels, keeping the other
    hints. "Shortly after": JUCE's own write sits in its X connection's buffer until its event
    loop flushes it, and would otherwise land after ours.
*/
class NativeSizeHints final : private juce::ComponentListener,
                              private juce::Timer
{
public:
    explicit NativeSizeHints (juce::ResizableWindow& window);
    ~NativeSizeHints() override;

    /** Writes the limits now (also done after every move or resize). */
    void apply();

private:
    static constexpr int settleMs = 50;

    void componentMovedOrResized (juce::Component&, bool, bool) override { startTimer (settleMs); }
    void componentVisibilityChanged (juce::Component&) override           { startTimer (settleMs); }
    void timerCallback() override                                         { stopTimer(); apply(); }

    juce::ResizableWindow& window;

    JUCE_DECLARE_NON_COPYABLE (NativeSizeHints)
};
