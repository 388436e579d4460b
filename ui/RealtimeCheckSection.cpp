/*
 * Lays out and paints a fixed list of check results. The constructor adds a 30-pixel heading
 * height and one height per row, 24 for a pass and 60 for a warning, and paint walks the rows in
 * the same order with the same heights. A warning row uses its first 24 pixels for the mark, title
 * and detail and its remaining 36 for the fix text.
 */
#include "ui/RealtimeCheckSection.h"

#include "base/Utf8Text.h"
#include "ui/BrennicPalette.h"

RealtimeCheckSection::RealtimeCheckSection (std::vector<Row> rowsToShow, int width)
    : rows (std::move (rowsToShow))
{
    setComponentID ("realtimeCheck");
    setTitle (brennic::text (u8"Проверка системы"));
    int height = headingHeight;

    // For example, two passed rows and one warning give 30 + 24 + 24 + 60 = 138 pixels.
    for (const auto& row : rows)
        height += row.passed ? passedRowHeight : warningRowHeight;

    setSize (width, height);
}

void RealtimeCheckSection::paint (juce::Graphics& g)
{
    using brennic::text;
    auto area = getLocalBounds();

    g.setColour (BrennicPalette::text);
    g.setFont (juce::Font (15.0f, juce::Font::bold));
    g.drawText (text (u8"Проверка системы"), area.removeFromTop (headingHeight), juce::Justification::centredLeft);

    for (const auto& row : rows)
    {
        auto line = area.removeFromTop (row.passed ? passedRowHeight : warningRowHeight);
        auto first = line.removeFromTop (passedRowHeight);

        g.setColour (row.passed ? BrennicPalette::green : BrennicPalette::amber);
        g.setFont (juce::Font (14.0f, juce::Font::bold));
        g.drawText (row.passed ? text (u8"✓") : text (u8"!"), first.removeFromLeft (22), juce::Justification::centred);

        g.setFont (juce::Font (13.0f));
        g.setColour (BrennicPalette::text);
        // After the 22-pixel mark column the title gets three fifths of the width and the detail
        // is right-aligned in the rest; text too long for either is cut with an ellipsis.
        g.drawText (row.title, first.removeFromLeft (first.getWidth() * 3 / 5), juce::Justification::centredLeft, true);
        g.setColour (BrennicPalette::muted);
        g.drawText (row.detail, first, juce::Justification::centredRight, true);

        if (! row.passed)
        {
            g.setColour (BrennicPalette::amber);
            // The fix sits below the first line, indented under the mark column, and is fitted
            // into at most two lines.
            g.drawFittedText (row.fix, line.withTrimmedLeft (22), juce::Justification::topLeft, 2, 1.0f);
        }
    }
}
