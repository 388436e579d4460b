#pragma once

#include "support/TestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

/** What the panel and editor-window tests share: the X display (up before the framework first
    talks to X), rendering a component into an image, and looking through a component tree. */
namespace brennic::test::panels
{
    inline juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

    /** The display of this test process. */
    XDisplay& display();

    /** The component and its children drawn into an image, no window needed. */
    juce::Image render (juce::Component&);

    /** Saves the image as PNG in the temporary folder (for a look by eye); the file. */
    juce::File saveForInspection (const juce::Image&, const juce::String& fileName);

    /** The average brightness (0..255) of the brightest tenth of the pixels in an area: text
        stands out against the dark panels, and a greyed-out widget's text is dimmer. */
    double brightestTenth (const juce::Image&, juce::Rectangle<int> area);

    /** Every component below root (not root itself) that passes the test, depth first. */
    juce::Array<juce::Component*> findAll (juce::Component& root, const std::function<bool (juce::Component&)>& test);

    /** The texts of every Label and Button below root. */
    juce::StringArray visibleTexts (juce::Component& root);
}
