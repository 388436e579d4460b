#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Fonts, the powder-coat texture and the drawing helpers of Brennic's rack-hardware style.

    The typefaces and the texture are embedded (BrennicAssets), so the interface looks the same on
    any machine. Each is created on first use and shared from then on until the framework shuts
    down. Call these on the message thread, like all painting.

    Three families, each in medium and bold:
    - interfaceFont: Onest, for labels, buttons, menus and lists;
    - displayFont: Roboto Condensed Bold, for titles ("Brennic", "СТОЙКА 1");
    - dataFont: JetBrains Mono, for states and numbers (slot labels).
    Sizes are JUCE font heights in pixels. */
namespace BrennicStyle
{
    /** Onest Bold when bold, else Onest Medium, at the given height. */
    juce::Font interfaceFont (float size, bool bold = false);

    /** Roboto Condensed Bold at the given height. The flag is accepted for symmetry with the other
        two functions: display text is always bold. */
    juce::Font displayFont (float size, bool bold = true);

    /** JetBrains Mono Bold when bold, else JetBrains Mono Medium. */
    juce::Font dataFont (float size, bool bold = false);

    /** A font on typeface at the given height. The typeface already carries its weight, so bold
        only matters when the typeface could not be created: the framework's default sans-serif
        then stands in, bold or not. */
    juce::Font makeFont (const juce::Typeface::Ptr& typeface, float size, bool bold);

    /** The 512 x 512 grain tiled over metal and panels, decoded once. Invalid when the embedded
        image could not be decoded; the helpers below then simply leave the overlay out. */
    const juce::Image& powderCoatTexture();

    /** A vertical gradient from top to bottom, then the grain tiled over it at opacity 0.13. */
    void drawBrushedMetal (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour top, juce::Colour bottom);

    /** A rack screw head, 14 pixels across, with a drop shadow and a diagonal slot, centred on
        centre. */
    void drawRackScrew (juce::Graphics& g, juce::Point<float> centre);

    /** A module panel in base colour standing slightly proud of its surroundings: a shadow 2 pixels
        lower, a gradient face with grain, a highlight along the top and a dark line along the
        bottom. */
    void drawRaisedPanel (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour base, float radius);
}
