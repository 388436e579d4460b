#include "ui/MainWindowLayout.h"

namespace
{
    /** A stretch of length `rest` from which pieces are taken at either end. Each piece is its
        nominal size or what is left, whichever is smaller, so later pieces shrink to zero rather
        than overlap earlier ones. */
    struct Strip
    {
        int start, end;   // the untaken part is [start, end)

        Strip (int from, int length) : start (from), end (from + juce::jmax (0, length)) {}

        int rest() const { return end - start; }

        /** Takes up to n from the start; returns the piece's start and sets its length. */
        int takeStart (int n, int& length)
        {
            length = juce::jlimit (0, rest(), n);
            const auto pieceStart = start;
            start += length;
            return pieceStart;
        }

        int takeStart (int n) { int length; takeStart (n, length); return length; }

        /** Takes up to n from the end; returns the piece's start and sets its length. */
        int takeEnd (int n, int& length)
        {
            length = juce::jlimit (0, rest(), n);
            end -= length;
            return end;
        }
    };

    juce::Rectangle<int> horizontalPiece (Strip& strip, int n, int y, int height, bool fromEnd = false)
    {
        int width = 0;
        const auto x = fromEnd ? strip.takeEnd (n, width) : strip.takeStart (n, width);
        return { x, y, width, juce::jmax (0, height) };
    }

    /** The slot label and button side by side, centred in the slot area. With less room than the
        pair needs, each keeps its nominal size up to its share of what there is. */
    void placeSlotWidgets (juce::Rectangle<int> area, int rowY, int rowHeight,
                           juce::Rectangle<int>& label, juce::Rectangle<int>& button)
    {
        const auto available = juce::jmax (0, area.getWidth() - 20);
        const auto pairWidth = juce::jmin (available, 214);
        Strip pair (area.getX() + 10 + (available - pairWidth) / 2, pairWidth);

        const auto height = juce::jmax (rowHeight, 28);
        label = horizontalPiece (pair, 128, rowY + (height - 58) / 2 + 14, 30);
        pair.takeStart (8);
        button = horizontalPiece (pair, 78, rowY + (height - 70) / 2 + 14, 42);

        // A row lower than its widgets clips them to the slot area rather than spilling out.
        label = label.getIntersection (area.withX (label.getX()).withWidth (label.getWidth()));
        button = button.getIntersection (area.withX (button.getX()).withWidth (button.getWidth()));
    }

    juce::Rectangle<int> placeInColumn (juce::Rectangle<int> column, int y, int height)
    {
        return { column.getX(), y, column.getWidth(), juce::jmax (0, height) };
    }
}

int MainWindowLayout::statusCaptionWidth (const juce::String& statusCaption)
{
    return statusCaption.startsWithIgnoreCase ("MIDI:") ? statusCaptionWidthMidi : statusCaptionWidthStatus;
}

juce::Point<int> MainWindowLayout::windowSize (int currentWidth, int rackCount)
{
    const auto width = currentWidth >= 1121 ? currentWidth : (currentWidth >= 1 ? 1120 : 1180);
    return { width, 298 + 86 * juce::jlimit (1, brennic::numRacks, rackCount) };
}

MainWindowLayout::Columns MainWindowLayout::computeColumns (int contentWidth)
{
    Strip strip (62, contentWidth - 40);
    Columns columns;

    columns.title = horizontalPiece (strip, 130, 0, 0);
    strip.takeStart (8);
    columns.plugin = horizontalPiece (strip, 255, 0, 0);
    strip.takeStart (12);
    columns.settings = horizontalPiece (strip, 48, 0, 0, true);

    int gap = 0;
    strip.takeEnd (12, gap);

    // The slot columns share what lies between: A gets half of it less the gap, B the rest.
    columns.slotA = horizontalPiece (strip, juce::jmax (0, (strip.rest() - 10) / 2), 0, 0);
    strip.takeStart (10);
    columns.slotB = horizontalPiece (strip, strip.rest(), 0, 0);
    return columns;
}

MainWindowLayout MainWindowLayout::compute (int width, int height, int rackCount, const juce::String& statusCaption)
{
    using juce::jmax;
    using juce::jmin;

    MainWindowLayout layout;
    rackCount = juce::jlimit (1, brennic::numRacks, rackCount);

    layout.frame = { 8, 8, jmax (0, width - 16), jmax (0, height - 16) };
    layout.leftRail = { 8, 8, 22, jmax (0, height - 16) };
    layout.rightRail = { width - 30, 8, 22, jmax (0, height - 16) };

    const int contentX = 42;
    const int contentWidth = jmax (0, width - 84);
    Strip column (24, height - 48);   // the vertical budget, used band by band

    // Header: the brand line above the product title.
    int headerHeight = 0;
    const auto headerY = column.takeStart (66, headerHeight);
    layout.brandLabel = { contentX, headerY, jmin (contentWidth, 420), jmin (headerHeight, 17) };
    layout.titleLabel = { contentX, headerY + layout.brandLabel.getHeight(), jmin (contentWidth, 420),
                          jmax (0, headerHeight - 17) };
    {
        // Right of the title: the tuner and the panic, always within reach of the mouse.
        Strip header (contentX + 430, jmax (0, contentWidth - 430));
        const auto buttonHeight = jmin (36, headerHeight);
        const auto buttonY = headerY + (headerHeight - buttonHeight) / 2;
        layout.panicButton = horizontalPiece (header, 120, buttonY, buttonHeight, true);
        int gap = 0;
        header.takeEnd (10, gap);
        layout.tunerButton = horizontalPiece (header, 120, buttonY, buttonHeight, true);
    }

    column.takeStart (8);

    // Controls band: guitar level, input choice, and the audio settings button on the right.
    int bandHeight = 0;
    const auto bandY = column.takeStart (74, bandHeight);
    layout.controlsBand = { contentX, bandY, contentWidth, bandHeight };
    {
        const auto rowY = bandY + 7;
        const auto labelHeight = juce::jlimit (0, 20, bandHeight - 14);
        const auto controlHeight = juce::jlimit (0, 36, bandHeight - 14 - labelHeight);

        Strip inside (56, contentWidth - 28);   // 14 pixels in from both edges of the band
        layout.guitarLevelLabel = horizontalPiece (inside, 218, rowY, labelHeight);
        layout.guitarGainSlider = layout.guitarLevelLabel.withY (rowY + labelHeight).withHeight (controlHeight);
        inside.takeStart (16);
        layout.inputLabel = horizontalPiece (inside, 320, rowY, labelHeight);
        layout.inputModeBox = layout.inputLabel.withY (rowY + labelHeight).withHeight (controlHeight);

        // What remains right of the input box, at most 168 wide and flush with the inner edge.
        const auto space = horizontalPiece (inside, 168, bandY, bandHeight, true);
        const auto buttonWidth = jmin (168, space.getWidth());
        const auto buttonHeight = jmin (36, bandHeight);
        layout.audioSettingsButton = { space.getX() + (space.getWidth() - buttonWidth) / 2,
                                       bandY + (bandHeight - buttonHeight) / 2, buttonWidth, buttonHeight };

        // The tempo takes what lies between the input box and the settings button.
        inside.takeStart (16);
        layout.tempoLabel = horizontalPiece (inside, 96, rowY, labelHeight);
        layout.tempoField = layout.tempoLabel.withY (rowY + labelHeight).withHeight (controlHeight);
        inside.takeStart (8);
        layout.tapButton = horizontalPiece (inside, 96, rowY + labelHeight, controlHeight);
    }

    if (! layout.controlsBand.isEmpty())
        layout.headerArea = { 30, 10, jmax (0, width - 60), jmax (0, bandY - 18) };

    // Status band: caption and message from the left, hint and bridge state from the right.
    column.takeStart (8);
    int statusHeight = 0;
    const auto statusY = column.takeStart (34, statusHeight);
    layout.statusBand = { contentX, statusY, contentWidth, statusHeight };
    {
        const auto labelY = statusY + 2;
        const auto labelHeight = jmax (0, statusHeight - 4);
        Strip labels (58, contentWidth - 32);

        layout.bridgeStateLabel = horizontalPiece (labels, 93, labelY, labelHeight, true);
        layout.bridgeNameLabel = horizontalPiece (labels, 117, labelY, labelHeight, true);
        layout.pluginHintLabel = horizontalPiece (labels, 170, labelY, labelHeight, true);
        layout.rigHealthLabel = horizontalPiece (labels, 230, labelY, labelHeight, true);
        layout.statusTempoLabel = horizontalPiece (labels, 110, labelY, labelHeight, true);
        layout.statusCaptionLabel = horizontalPiece (labels, statusCaptionWidth (statusCaption), labelY, labelHeight);
        layout.statusLabel = horizontalPiece (labels, labels.rest(), labelY, labelHeight);
    }

    // Column headers and the rack rows share one set of columns.
    const auto columns = computeColumns (contentWidth);
    column.takeStart (8);
    int headerRowHeight = 0;
    const auto headerRowY = column.takeStart (20, headerRowHeight);
    layout.columnHeaders = { placeInColumn (columns.title, headerRowY, headerRowHeight),
                             placeInColumn (columns.plugin, headerRowY, headerRowHeight),
                             placeInColumn (columns.slotA, headerRowY, headerRowHeight),
                             placeInColumn (columns.slotB, headerRowY, headerRowHeight),
                             placeInColumn (columns.settings, headerRowY, headerRowHeight) };

    column.takeStart (4);

    for (int rack = 0; rack < rackCount; ++rack)
    {
        if (rack > 0)
            column.takeStart (8);

        int h = 0;
        const auto y = column.takeStart (78, h);
        RackRow row;
        row.row = { contentX, y, contentWidth, h };
        row.titleLabel = { 69, y + 8, jmax (0, columns.title.getWidth() - 14), jmax (0, h - 16) };

        const auto selectorHeight = jmin (38, h);
        row.pluginSelector = placeInColumn (columns.plugin, y + (h - selectorHeight) / 2, selectorHeight);

        const auto gearWidth = jmin (40, columns.settings.getWidth()), gearHeight = jmin (40, h);
        row.settingsButton = { columns.settings.getX() + (columns.settings.getWidth() - gearWidth) / 2,
                               y + (h - gearHeight) / 2, gearWidth, gearHeight };

        row.slotAreas = { placeInColumn (columns.slotA, y + 5, h - 10), placeInColumn (columns.slotB, y + 5, h - 10) };

        for (size_t slot = 0; slot < 2; ++slot)
            placeSlotWidgets (row.slotAreas[slot], y, h, row.slotLabels[slot], row.slotButtons[slot]);

        layout.racksBottom = row.row.getBottom();
        layout.racks.push_back (row);
    }

    column.takeStart (8);
    int addHeight = 0;
    const auto addY = column.takeStart (36, addHeight);
    layout.addRackButton = { contentX, addY, jmin (contentWidth, 220), addHeight };
    layout.tunerView = { contentX, headerRowY, contentWidth, jmax (0, layout.addRackButton.getBottom() - headerRowY) };

    const auto belowHeight = height - layout.racksBottom - 18;

    if (belowHeight > 4)
        layout.belowRacksArea = { 30, layout.racksBottom + 8, jmax (0, width - 60), belowHeight };

    return layout;
}
