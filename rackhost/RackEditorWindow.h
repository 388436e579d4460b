#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>

/** One slot's plug-in editor in the rack process, in a window of its own that Brennic shows
    inside its editor window: the window is made as a child of the X11 window Brennic hands over
    (its embedding area), so it is never a top-level window a window manager would see. With no
    window handed over it is a top-level window of the rack process, with a title and a close
    button.

    The window is exactly the size of the editor as scaled: the plug-in's own editor is asked to
    scale its content (a VST3 plug-in that supports it resizes itself), the generic parameter
    editor that stands in for a plug-in without one is scaled as a component. Sizes are in the
    display's pixels, the unit both processes share.

    Thread contract: message thread only. The editor never outlives the plug-in: the owner
    destroys this window before the plug-in. */
class RackEditorWindow : public juce::Component,
                         private juce::ComponentListener
{
public:
    /** Creates the editor and its window, shown.
        @param parentWindow  the X11 window to show it in; 0 for a top-level window */
    RackEditorWindow (juce::AudioPluginInstance& plugin, juce::uint64 parentWindow, float scale,
                      const juce::String& title);
    ~RackEditorWindow() override;

    /** The X11 window id. */
    juce::uint64 getWindowId() const;

    /** The window's size in the display's pixels. */
    juce::Rectangle<int> getPixelSize() const;

    void setScale (float scale);

    /** Lets go of every foreign window inside the editor (a VST3 plug-in's view is its own X11
        window, which the editor embeds with a juce::XEmbedComponent). That embedding answers a
        change of the foreign window's size with a message that calls back into it later, and
        one destroyed before its message ran is called after it went: so an editor on its way
        out lets go first, and is destroyed only after the messages already queued
        (RackHostService). Nothing is reported or resized after this. */
    void letGoOfForeignWindows();

    /** Called when the editor changed its size by itself (or after a new scale). */
    std::function<void()> onResized;

    /** Called when the performer closes the top-level window; the owner destroys it. */
    std::function<void()> onCloseRequested;

private:
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void userTriedToCloseWindow() override;
    void fitToEditor();

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    bool fitting = false;

    JUCE_DECLARE_NON_COPYABLE (RackEditorWindow)
};
