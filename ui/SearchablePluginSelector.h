#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A rack's plug-in chooser: a combo box whose list is a searchable bubble instead of the
    ordinary drop-down.

    Fill it like any ComboBox (item id = position in the known plug-in list + 1, text = name +
    " / VST3") and listen with onChange: choosing an entry in the bubble sets the selected id with an
    asynchronous change notification, exactly as the drop-down would, so the owner only ever sees a
    combo-box change.

    A click, or Return, Space or Down-arrow without modifiers, opens the bubble
    (SearchablePluginPopup) next to the box, inside the box's top-level component. No key steps
    the selection, and a disabled box neither opens the bubble nor reacts to keys. */
class SearchablePluginSelector : public juce::ComboBox
{
public:
    using juce::ComboBox::ComboBox;

    /** Closes a bubble that is still open, so it never outlives this box or its look and feel. */
    ~SearchablePluginSelector() override;

    void mouseDown (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;

    /** Anything that would show the ordinary drop-down (accessibility actions included) shows the
        search bubble instead. */
    void showPopup() override;

    /** Builds the search bubble from the current items and launches it asynchronously; the
        search field gets keyboard focus once the bubble exists. */
    void showSearchPopup();

    /** True for the keys that open the bubble: Return, Space or Down-arrow without any modifier. */
    static bool opensSearchPopup (const juce::KeyPress&);

private:
    // The bubble lives in the top-level window, which may draw with a plainer look than this box;
    // it is given this box's look and feel, and handed back from it when the box goes.
    juce::Component::SafePointer<juce::CallOutBox> openBubble;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchablePluginSelector)
};
