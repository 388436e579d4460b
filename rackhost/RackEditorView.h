#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>

/** A slot's editor when its plug-in runs in a rack process: the editor itself is made and runs
    there (RackEditorWindow), and this view embeds its X11 window (juce::XEmbedComponent), so it
    sits in Brennic's editor window like any editor. It is an AudioProcessorEditor, so the
    editor windows show, scale and close it as they do an editor in Brennic's process.

    Brennic never waits for the rack process here: every request is posted, and what comes of it
    arrives as an event the connection hands to handleEditorEvent. Until the editor's window is
    there the view shows a short text; when the rack process has gone (rackStopped) or the
    editor could not be opened it shows why, and opens the editor again the next time its
    window is shown or brought to the front.

    Sizes from the rack process are in the display's pixels; the view turns them into its own
    units through the scale its window is drawn at, as the embedded window is placed by it.

    Thread contract: message thread only. */
class RackEditorView : public juce::AudioProcessorEditor,
                       private juce::ComponentListener,
                       private juce::AsyncUpdater,
                       private juce::Timer
{
public:
    /** How long the rack process may take to show the editor before the view gives up on
        this opening and says so (a plug-in that hangs while making its editor). */
    static constexpr int defaultOpeningTimeoutMs = 10000;

    /** Posts one control request to the rack process without waiting for its answer; false
        when it could not be sent (no process runs). */
    using PostRequest = std::function<bool (const juce::var& request)>;

    enum class State
    {
        opening,       ///< asked the rack process for the editor; the text "Открываю редактор…"
        shown,         ///< the rack process's editor is embedded
        unavailable    ///< no editor: a message says why; opens again when shown again
    };

    /** @param proxy        the slot's stand-in for the plug-in (the editor's processor)
        @param slot         the slot in the rack process, 0 (A) or 1 (B)
        @param postRequest  how requests reach the rack process
        @param openingTimeoutMs  see defaultOpeningTimeoutMs */
    RackEditorView (juce::AudioProcessor& proxy, int slot, PostRequest postRequest,
                    int openingTimeoutMs = defaultOpeningTimeoutMs);

    /** Takes the embedded window out and asks the rack process to close the editor. */
    ~RackEditorView() override;

    /** An event of the rack process: "editorOpened", "editorResized", "editorFailed",
        "editorClosed" for this slot; anything else is ignored. */
    void handleEditorEvent (const juce::var& event);

    /** The rack process died or hung: its editor is gone with it. */
    void rackStopped();

    /** Asks the rack process to scale the editor; the view follows its new size. */
    void setScaleFactor (float newScale) override;

    State getState() const noexcept                 { return state; }

    /** The text shown instead of the editor (empty while it is shown). */
    juce::String getMessage() const                 { return message; }

    /** The rack process's editor window, 0 when none is embedded. */
    juce::uint64 getEditorWindow() const noexcept   { return editorWindow; }

    /** The view's size while no editor is shown, in its own units. */
    static constexpr int placeholderWidth = 360;
    static constexpr int placeholderHeight = 120;

private:
    void paint (juce::Graphics&) override;
    void resized() override;
    void parentHierarchyChanged() override;
    void componentVisibilityChanged (juce::Component&) override;
    void componentBroughtToFront (juce::Component&) override;
    void handleAsyncUpdate() override;
    void timerCallback() override;

    void open();
    void reopenIfUnavailable();
    void dropEmbedding();
    void showUnavailable (const juce::String& text);
    void followEditorSize (const juce::var& event);
    double pixelsPerUnit() const;
    juce::var request (const juce::String& op) const;

    const int slot;
    PostRequest postRequest;
    const int openingTimeoutMs;
    std::unique_ptr<juce::XEmbedComponent> embedding;
    juce::uint64 embeddingWindow = 0;
    juce::uint64 editorWindow = 0;
    State state = State::opening;
    juce::String message;
    float scale = 1.0f;
    juce::Component::SafePointer<juce::Component> watchedWindow;

    JUCE_DECLARE_NON_COPYABLE (RackEditorView)
};
