#include "ui/PluginEditorWindows.h"

PluginEditorWindows::PluginEditorWindows (WithPluginInstance access, std::function<void()> editorClosed)
    : withPluginInstance (std::move (access)),
      onEditorClosed (std::move (editorClosed))
{
}

PluginEditorWindows::~PluginEditorWindows()
{
    destroyAll();
}

int PluginEditorWindows::indexOf (int rack, int slot) noexcept
{
    if (! juce::isPositiveAndBelow (rack, numberOfRacks) || ! juce::isPositiveAndBelow (slot, slotsPerRack))
        return -1;

    return rack * slotsPerRack + slot;
}

juce::String PluginEditorWindows::titleFor (const juce::String& pluginName, int rack, int slot)
{
    return pluginName + " / " + juce::String (rack + 1) + (slot == 0 ? "A" : "B");
}

PluginEditorWindow* PluginEditorWindows::getWindow (int rack, int slot) const noexcept
{
    const int index = indexOf (rack, slot);
    return index < 0 ? nullptr : editorWindows[(size_t) index].get();
}

void PluginEditorWindows::open (int rack, int slot)
{
    if (indexOf (rack, slot) < 0 || withPluginInstance == nullptr)
        return;

    withPluginInstance (rack, slot, [this, rack, slot] (juce::AudioPluginInstance& instance)
    {
        if (auto* window = getWindow (rack, slot))
        {
            window->setVisible (true);
            window->toFront (true);
            return;
        }

        showNewWindow (instance, rack, slot);
    });
}

void PluginEditorWindows::showNewWindow (juce::AudioPluginInstance& instance, int rack, int slot)
{
    auto window = std::make_unique<PluginEditorWindow> (titleFor (instance.getName(), rack, slot));
    window->onClose = [this]
    {
        if (onEditorClosed)
            onEditorClosed();
    };

    // The plug-in's own editor, unless it has none or one is already open elsewhere (a plug-in
    // shows at most one editor of its own): the generic parameter editor stands in then.
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    bool resizable = true;

    if (instance.getActiveEditor() == nullptr && instance.hasEditor())
        editor.reset (instance.createEditorIfNeeded());

    if (editor != nullptr)
        resizable = editor->isResizable();
    else
        editor = std::make_unique<juce::GenericAudioProcessorEditor> (instance);

    window->setContentOwned (editor.release(), true);
    // After the editor is in: widgets such as a slider's text box take their colours when the
    // look changes, not when they are added to a window that has it.
    window->setLookAndFeel (lookAndFeel);
    window->setResizable (resizable, false);
    window->centreWithSize (window->getWidth(), window->getHeight());

    auto& entry = editorWindows[(size_t) indexOf (rack, slot)];
    destroy (entry);
    entry = std::move (window);
    entry->setVisible (true);

    // Only once the editor is on screen: a plug-in told its scale before its view is attached
    // may take it as already applied and leave its window at the unscaled size (seen with
    // DPF-based plug-ins). Told now, it resizes through the host like for any later change.
    if (auto* content = entry->getContentComponent(); takesInterfaceScale (content) && interfaceScale != 1.0f)
    {
        static_cast<juce::AudioProcessorEditor*> (content)->setScaleFactor (interfaceScale);
        entry->centreWithSize (entry->getWidth(), entry->getHeight());
    }

    entry->toFront (true);
}

bool PluginEditorWindows::takesInterfaceScale (const juce::Component* editor)
{
    // The generic editor is the framework's own component: the global scale already covers it.
    return dynamic_cast<const juce::AudioProcessorEditor*> (editor) != nullptr
        && dynamic_cast<const juce::GenericAudioProcessorEditor*> (editor) == nullptr;
}

void PluginEditorWindows::setLookAndFeel (juce::LookAndFeel* newLookAndFeel)
{
    lookAndFeel = newLookAndFeel;

    for (auto& window : editorWindows)
        if (window != nullptr)
            window->setLookAndFeel (lookAndFeel);
}

void PluginEditorWindows::setInterfaceScale (float scale)
{
    if (! (scale > 0.0f) || ! std::isfinite (scale))
        return;

    interfaceScale = scale;

    for (auto& window : editorWindows)
        if (window != nullptr)
            if (auto* editor = window->getContentComponent(); takesInterfaceScale (editor))
                static_cast<juce::AudioProcessorEditor*> (editor)->setScaleFactor (scale);   // the window follows its size
}

void PluginEditorWindows::destroy (std::unique_ptr<PluginEditorWindow>& window)
{
    if (window == nullptr)
        return;

    // The editor goes first, while its window still exists to detach it from.
    window->clearContentComponent();
    window->onClose = nullptr;
    window->setLookAndFeel (nullptr);
    window.reset();
}

void PluginEditorWindows::destroyWindow (int rack, int slot)
{
    if (const int index = indexOf (rack, slot); index >= 0)
        destroy (editorWindows[(size_t) index]);
}

void PluginEditorWindows::destroyRack (int rack)
{
    for (int slot = 0; slot < slotsPerRack; ++slot)
        destroyWindow (rack, slot);
}

void PluginEditorWindows::destroyAll()
{
    for (auto& window : editorWindows)
        destroy (window);
}
