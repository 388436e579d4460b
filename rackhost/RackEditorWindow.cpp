#include "rackhost/RackEditorWindow.h"

RackEditorWindow::RackEditorWindow (juce::AudioPluginInstance& plugin, juce::uint64 parentWindow, float scale,
                                    const juce::String& title)
{
    setName (title);
    setOpaque (true);

    // A plug-in shows at most one editor of its own; the generic editor stands in when it has
    // none or that one is taken.
    if (plugin.hasEditor() && plugin.getActiveEditor() == nullptr)
        editor.reset (plugin.createEditorIfNeeded());

    if (editor == nullptr)
        editor = std::make_unique<juce::GenericAudioProcessorEditor> (plugin);

    addAndMakeVisible (*editor);
    editor->addComponentListener (this);
    fitToEditor();
    setVisible (true);

    if (parentWindow != 0)
        addToDesktop (0, reinterpret_cast<void*> (static_cast<juce::pointer_sized_uint> (parentWindow)));
    else
        addToDesktop (juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowHasCloseButton
                      | juce::ComponentPeer::windowAppearsOnTaskbar);

    // Only once the editor is on screen: a plug-in told its scale before its view is attached
    // may take it as already applied and keep the unscaled size.
    if (scale != 1.0f)
        setScale (scale);

    // A request that waits for the X server's reply sends everything queued before it, so the
    // window exists on the server before its id goes to Brennic, whose own connection would
    // otherwise find no such window.
    juce::ignoreUnused (juce::Desktop::getInstance().getMainMouseSource().getScreenPosition());   // asks the server where the pointer is
}

RackEditorWindow::~RackEditorWindow()
{
    // The editor goes first, while its window still exists to detach it from.
    editor->removeComponentListener (this);
    removeChildComponent (editor.get());
    editor.reset();
    removeFromDesktop();
}

juce::uint64 RackEditorWindow::getWindowId() const
{
    return static_cast<juce::uint64> (reinterpret_cast<juce::pointer_sized_uint> (getWindowHandle()));
}

juce::Rectangle<int> RackEditorWindow::getPixelSize() const
{
    const auto scale = getPeer() != nullptr ? getPeer()->getPlatformScaleFactor() : 1.0;
    return { juce::roundToInt (getWidth() * scale), juce::roundToInt (getHeight() * scale) };
}

void RackEditorWindow::setScale (float scale)
{
    editor->setScaleFactor (scale);
    fitToEditor();
}

namespace
{
    void letGoOfEmbeddedWindows (juce::Component& component)
    {
        if (auto* embedding = dynamic_cast<juce::XEmbedComponent*> (&component))
            embedding->removeClient();

        for (auto* child : component.getChildren())
            letGoOfEmbeddedWindows (*child);
    }
}

void RackEditorWindow::letGoOfForeignWindows()
{
    onResized = nullptr;
    onCloseRequested = nullptr;

    // Once it has no window of its own, an embedding takes no report of the X server for one:
    // nothing more is queued that calls into it.
    letGoOfEmbeddedWindows (*editor);
}

void RackEditorWindow::componentMovedOrResized (juce::Component&, bool, bool)
{
    // A change of the editor's transform (the generic editor's scale) comes here too.
    fitToEditor();
}

void RackEditorWindow::fitToEditor()
{
    if (fitting)
        return;

    const juce::ScopedValueSetter<bool> guard (fitting, true);
    if (editor->getPosition() != juce::Point<int>())
        editor->setTopLeftPosition (0, 0);

    const auto area = editor->getBoundsInParent();

    if (area.getWidth() == getWidth() && area.getHeight() == getHeight())
        return;

    setSize (juce::jmax (1, area.getWidth()), juce::jmax (1, area.getHeight()));

    if (onResized != nullptr)
        onResized();
}

void RackEditorWindow::userTriedToCloseWindow()
{
    if (onCloseRequested != nullptr)
        onCloseRequested();
}
