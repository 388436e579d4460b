#pragma once

#include <juce_graphics/juce_graphics.h>

/** The twelve colours of Brennic's dark rack-hardware style. Every window, panel and status
    message picks from these, so a colour change here changes the whole interface. */
namespace BrennicPalette
{
    inline const juce::Colour background { 0xff0b0c0e };   // window background; text on primary buttons
    inline const juce::Colour rail       { 0xff121416 };   // side rails
    inline const juce::Colour metal      { 0xff242629 };   // frame metal
    inline const juce::Colour panel      { 0xff202225 };   // rack rows; popup menu background
    inline const juce::Colour module     { 0xff1c1e20 };   // raised panels
    inline const juce::Colour text       { 0xffe5e2d9 };   // normal text
    inline const juce::Colour muted      { 0xff8f9293 };   // secondary text, arrows
    inline const juce::Colour amber      { 0xffd99b3e };   // accents, active states, "in progress" status
    inline const juce::Colour green      { 0xff86b58c };   // success status
    inline const juce::Colour red        { 0xffc97870 };   // error status
    inline const juce::Colour field      { 0xff151719 };   // fields, slot areas, lists; disabled button base
    inline const juce::Colour outline    { 0xff34373a };   // outlines; toggle track when off
}
