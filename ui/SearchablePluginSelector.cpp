#include "ui/SearchablePluginSelector.h"

#include "ui/SearchablePluginPopup.h"

bool SearchablePluginSelector::opensSearchPopup (const juce::KeyPress& key)
{
    if (key.getModifiers().isAnyModifierKeyDown())
        return false;

    return key.isKeyCode (juce::KeyPress::returnKey)
        || key.isKeyCode (juce::KeyPress::spaceKey)
        || key.isKeyCode (juce::KeyPress::downKey);
}

void SearchablePluginSelector::mouseDown (const juce::MouseEvent&)
{
    // JUCE hands mouse presses to disabled components too; a greyed selector (its rack is
    // loaded or loading) must not offer a choice.
    if (isEnabled())
        showSearchPopup();
}

bool SearchablePluginSelector::keyPressed (const juce::KeyPress& key)
{
    if (! isEnabled())
        return false;

    if (opensSearchPopup (key))
    {
        showSearchPopup();
        return true;
    }

    // The ordinary combo box steps its selection with the other arrow keys, and a selection is
    // a choice: on an empty rack it loads the neighbouring plug-in. A plug-in is only ever
    // chosen in the bubble.
    return false;
}

void SearchablePluginSelector::showPopup()
{
    showSearchPopup();
}

SearchablePluginSelector::~SearchablePluginSelector()
{
    if (auto* bubble = openBubble.getComponent())
    {
        for (auto* child : bubble->getChildren())
            child->setLookAndFeel (nullptr);

        bubble->setLookAndFeel (nullptr);
        bubble->dismiss();
    }
}

void SearchablePluginSelector::showSearchPopup()
{
    if (! isEnabled())
        return;

    auto popup = std::make_unique<SearchablePluginPopup> (*this);
    popup->setLookAndFeel (&getLookAndFeel());
    juce::Component::SafePointer<SearchablePluginPopup> shownPopup (popup.get());

    auto* topLevel = getTopLevelComponent();
    const auto area = topLevel->getLocalArea (this, getLocalBounds());
    auto& bubble = juce::CallOutBox::launchAsynchronously (std::move (popup), area, topLevel);
    bubble.setLookAndFeel (&getLookAndFeel());
    openBubble = &bubble;

    // The field can only take focus once the bubble holding it is up.
    juce::MessageManager::callAsync ([shownPopup]
    {
        if (shownPopup != nullptr)
            shownPopup->focusSearchField();
    });
}
