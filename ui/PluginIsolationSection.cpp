/*
 * Builds the isolation toggle: it starts at the given value without reporting it, each click
 * passes the new toggle state to the callback, and the toggle fills the whole section.
 */
#include "ui/PluginIsolationSection.h"

#include "base/Utf8Text.h"

PluginIsolationSection::PluginIsolationSection (bool isolated, std::function<void (bool)> onChanged, int width)
{
    using brennic::text;
    setComponentID ("pluginIsolation");

    toggle.setButtonText (text (u8"Изоляция плагинов"));
    toggle.setTooltip (text (u8"Каждая стойка работает в своём процессе: сбой или зависание плагина заглушает только "
                             u8"его стойку, и она перезапускается сама. Изменение действует для стоек, загруженных после него."));
    // The accessible title repeats the tooltip, so a screen reader gives the same explanation a
    // mouse user sees.
    toggle.setTitle (toggle.getTooltip());
    toggle.setToggleState (isolated, juce::dontSendNotification);
    toggle.onClick = [this, report = std::move (onChanged)]
    {
        if (report)
            report (toggle.getToggleState());
    };
    addAndMakeVisible (toggle);

    setSize (width, 44);
}

void PluginIsolationSection::resized()
{
    toggle.setBounds (getLocalBounds());
}
