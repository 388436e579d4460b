#pragma once

#include "ui/PluginEditorWindow.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <functional>
#include <memory>

/** The editor windows of the six plug-in slots (rack × 2 + slot), at most one per slot.

    open() shows a slot's editor: the window already made for the slot is shown again and brought
    to the front, with the same editor; otherwise a new window is made with the plug-in's own
    editor, or the generic parameter editor when it has none (or its editor is already in use).
    Closing a window only hides it and calls onEditorClosed once.

    An editor must never outlive its plug-in instance. The owner therefore destroys a slot's window
    (destroyWindow, destroyRack) before it loads, replaces or removes that slot's plug-in, and all
    of them before the plug-ins go at teardown; the destructor destroys whatever is left.

    Message thread only. The instance is reached only through withPluginInstance, which keeps it
    from being exchanged or destroyed while its editor is created or shown; the plug-in goes on
    playing meanwhile, so opening, showing or closing an editor on stage never silences it. */
class PluginEditorWindows
{
public:
    static constexpr int numberOfRacks = 3;
    static constexpr int slotsPerRack = 2;
    static constexpr int numberOfWindows = numberOfRacks * slotsPerRack;

    using InstanceFunction = std::function<void (juce::AudioPluginInstance&)>;

    /** Calls the function with the slot's instance, kept in place meanwhile, when the slot holds
        one; does nothing for an empty slot or an invalid rack or slot. It must not stop the
        slot's processing. */
    using WithPluginInstance = std::function<void (int rack, int slot, InstanceFunction)>;

    /** @param withPluginInstance  the engine's access to a slot's instance
        @param onEditorClosed      called each time the user closes an editor window (the owner
                                   saves the settings, so changes made in the editor are kept) */
    PluginEditorWindows (WithPluginInstance withPluginInstance, std::function<void()> onEditorClosed);

    /** Destroys every window that is left. */
    ~PluginEditorWindows();

    /** Shows the editor of the slot (see the class description). An empty slot, or a rack or slot
        out of range, does nothing. */
    void open (int rack, int slot);

    /** Destroys the slot's window and its editor, if it has one. */
    void destroyWindow (int rack, int slot);

    /** Destroys the windows of both slots of the rack. */
    void destroyRack (int rack);

    /** Destroys all six windows, slot index 0 to 5. */
    void destroyAll();

    /** The look of the windows and of the generic parameter editor (Brennic's, from the main
        window); a plug-in's own editor draws itself. The generic editor builds some of its rows
        later, with the colours of the framework's default look: the owner makes Brennic's look
        the default as well. nullptr for the framework's default. Applies
        to windows made from now on and to those already open. Must outlive the windows. */
    void setLookAndFeel (juce::LookAndFeel* lookAndFeel);

    /** The interface scale (1.0 = 100 %). The framework scales its own windows, the generic editor
        among them; a plug-in's own editor is asked to scale its content through
        AudioProcessorEditor::setScaleFactor, which the VST3 host passes on to a plug-in that
        supports content scaling (the others stay at their size). Applies to the editors already
        open and to those made from now on. */
    void setInterfaceScale (float scale);

    /** True when the editor is a plug-in's own editor, the kind that is asked to scale. */
    static bool takesInterfaceScale (const juce::Component* editor);

    /** The slot's window, shown or hidden, or nullptr. */
    PluginEditorWindow* getWindow (int rack, int slot) const noexcept;

    /** "name / " + rack number + "A" or "B": rack index 1, slot 1 of "Amp" gives "Amp / 2B". */
    static juce::String titleFor (const juce::String& pluginName, int rack, int slot);

private:
    static int indexOf (int rack, int slot) noexcept;
    void showNewWindow (juce::AudioPluginInstance&, int rack, int slot);
    static void destroy (std::unique_ptr<PluginEditorWindow>&);

    WithPluginInstance withPluginInstance;
    std::function<void()> onEditorClosed;
    std::array<std::unique_ptr<PluginEditorWindow>, numberOfWindows> editorWindows;
    juce::LookAndFeel* lookAndFeel = nullptr;
    float interfaceScale = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditorWindows)
};
