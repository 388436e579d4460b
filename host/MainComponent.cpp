#include "host/MainComponent.h"

MainComponent::MainComponent()
{
    statusLabel.setText (juce::String::fromUTF8 (u8"Запуск Brennic..."), juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, juce::Colour (0xffd8dde3));
    addAndMakeVisible (statusLabel);

    // One rack strip at start: height 298 + 86 per rack; 1180 wide while there is no width yet.
    setSize (1180, 298 + 86);
}

MainComponent::~MainComponent() = default;

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff0d0f12));
}

void MainComponent::resized()
{
    statusLabel.setBounds (getLocalBounds().reduced (20).removeFromTop (24));
}
