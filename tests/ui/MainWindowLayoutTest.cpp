/*
 * Tests pin the rectangles that MainWindowLayout::compute hands out for a window size, rack count
 * and status caption, along with the statusCaptionWidth and windowSize rules. Each result is
 * compared as a JUCE "x y w h" string, so a failure prints both rectangles in full. The first
 * tests check fixed sizes number by number; the later ones check rules: rows 86 pixels apart, the
 * rack count clamped to one to three, and the MIDI caption width. A sweep over many sizes then
 * checks that no widget has a negative size, leaves the content column or overlaps another.
 */
#include "ui/MainWindowLayout.h"

#include <gtest/gtest.h>

namespace
{
    using Rect = juce::Rectangle<int>;

    // Comparing strings rather than rectangles makes gtest print readable values on a mismatch.
    std::string str (Rect r) { return r.toString().toStdString(); }

    struct Expected
    {
        // Only used to label a failing row in the test output.
        const char* name;
        Rect actual;
        const char* rectangle;   // "x y w h"
    };

    // EXPECT rather than ASSERT, so every wrong row in a table is reported, not just the first.
    void expectAll (const std::vector<Expected>& table)
    {
        for (const auto& e : table)
            EXPECT_EQ (str (e.actual), e.rectangle) << e.name;
    }

    // Built from UTF-8 so the non-ASCII text survives; as a non-MIDI caption it gets the 68-pixel
    // caption column.
    const juce::String statusCaption = juce::String::fromUTF8 (u8"Статус:");

    /** Every rectangle a widget is given, with a name for messages. */
    std::vector<std::pair<std::string, Rect>> widgets (const MainWindowLayout& l)
    {
        // Only leaf widgets are listed. Frame, rails, bands, tunerView, column headers, rows and
        // slot areas are left out, because they enclose or lie over these widgets and would trip
        // the overlap check.
        std::vector<std::pair<std::string, Rect>> all {
            { "brandLabel", l.brandLabel }, { "titleLabel", l.titleLabel },
            { "guitarLevelLabel", l.guitarLevelLabel }, { "guitarGainSlider", l.guitarGainSlider },
            { "inputLabel", l.inputLabel }, { "inputModeBox", l.inputModeBox },
            { "audioSettingsButton", l.audioSettingsButton },
            { "statusCaptionLabel", l.statusCaptionLabel }, { "statusLabel", l.statusLabel },
            { "pluginHintLabel", l.pluginHintLabel }, { "bridgeNameLabel", l.bridgeNameLabel },
            { "bridgeStateLabel", l.bridgeStateLabel }, { "addRackButton", l.addRackButton },
            { "tunerButton", l.tunerButton }, { "panicButton", l.panicButton }, { "rigHealthLabel", l.rigHealthLabel },
            { "tempoLabel", l.tempoLabel }, { "tempoField", l.tempoField }, { "tapButton", l.tapButton },
            { "statusTempoLabel", l.statusTempoLabel }
        };

        for (size_t r = 0; r < l.racks.size(); ++r)
        {
            const auto& row = l.racks[r];
            // Names are 1-based, so the first rack's widgets read as "rack1.titleLabel" and so on.
            const auto p = "rack" + std::to_string (r + 1) + ".";
            all.push_back ({ p + "titleLabel", row.titleLabel });
            all.push_back ({ p + "pluginSelector", row.pluginSelector });
            all.push_back ({ p + "settingsButton", row.settingsButton });

            for (size_t s = 0; s < 2; ++s)
            {
                // "AB"[s] picks the character 'A' or 'B' from the literal, and it is appended to
                // the std::string prefix.
                all.push_back ({ p + "slotLabel" + "AB"[s], row.slotLabels[s] });
                all.push_back ({ p + "slotButton" + "AB"[s], row.slotButtons[s] });
            }
        }

        return all;
    }
}

// A 1120-pixel window with one rack, every figure worked out by hand from the layout rules.
TEST (MainWindowLayout, OneRackAtTheStandardSize)
{
    // A height of 384 is exactly what windowSize gives for one rack, so the add button gets its
    // full size.
    const auto l = MainWindowLayout::compute (1120, 384, 1, statusCaption);

    // Frame is inset 8 on every side (1120 - 16 = 1104), and the content column runs from 42 with
    // width 1120 - 84 = 1036. The status band is filled right to left: bridge state 969..1062,
    // bridge name 852..969, plugin hint 682..852, rig health 452..682 and tempo 342..452. The
    // caption takes 58..126, and the status message gets the rest, 342 - 126 = 216.
    expectAll ({
        { "frame", l.frame, "8 8 1104 368" },
        { "leftRail", l.leftRail, "8 8 22 368" },
        { "rightRail", l.rightRail, "1090 8 22 368" },
        { "brandLabel", l.brandLabel, "42 24 420 17" },
        { "titleLabel", l.titleLabel, "42 41 420 49" },
        { "headerArea", l.headerArea, "30 10 1060 80" },
        { "controlsBand", l.controlsBand, "42 98 1036 74" },
        { "guitarLevelLabel", l.guitarLevelLabel, "56 105 218 20" },
        { "guitarGainSlider", l.guitarGainSlider, "56 125 218 36" },
        { "inputLabel", l.inputLabel, "290 105 320 20" },
        { "inputModeBox", l.inputModeBox, "290 125 320 36" },
        { "audioSettingsButton", l.audioSettingsButton, "896 117 168 36" },   // right edge at Wc + 28
        { "tempoLabel", l.tempoLabel, "626 105 96 20" },
        { "tempoField", l.tempoField, "626 125 96 36" },
        { "tapButton", l.tapButton, "730 125 96 36" },
        { "statusBand", l.statusBand, "42 180 1036 34" },
        { "bridgeStateLabel", l.bridgeStateLabel, "969 182 93 30" },          // right edge at 58 + V
        { "bridgeNameLabel", l.bridgeNameLabel, "852 182 117 30" },
        { "pluginHintLabel", l.pluginHintLabel, "682 182 170 30" },
        { "statusCaptionLabel", l.statusCaptionLabel, "58 182 68 30" },
        { "rigHealthLabel", l.rigHealthLabel, "452 182 230 30" },
        { "statusTempoLabel", l.statusTempoLabel, "342 182 110 30" },
        { "statusLabel", l.statusLabel, "126 182 216 30" },
        { "tunerButton", l.tunerButton, "828 39 120 36" },                    // right of the title, in the header
        { "panicButton", l.panicButton, "958 39 120 36" },
        { "tunerView", l.tunerView, "42 222 1036 138" },                      // over the racks and the add button
        { "header.title", l.columnHeaders.title, "62 222 130 20" },
        { "header.plugin", l.columnHeaders.plugin, "200 222 255 20" },
        { "header.slotA", l.columnHeaders.slotA, "467 222 260 20" },
        { "header.slotB", l.columnHeaders.slotB, "737 222 261 20" },
        { "header.settings", l.columnHeaders.settings, "1010 222 48 20" },
        { "row", l.racks.at (0).row, "42 246 1036 78" },
        { "titleLabel", l.racks[0].titleLabel, "69 254 116 62" },
        { "pluginSelector", l.racks[0].pluginSelector, "200 266 255 38" },
        { "settingsButton", l.racks[0].settingsButton, "1014 265 40 40" },
        { "slotAreaA", l.racks[0].slotAreas[0], "467 251 260 68" },
        { "slotAreaB", l.racks[0].slotAreas[1], "737 251 261 68" },
        { "slotLabelA", l.racks[0].slotLabels[0], "490 270 128 30" },        // y + 24
        { "slotButtonA", l.racks[0].slotButtons[0], "626 264 78 42" },       // y + 18
        { "slotLabelB", l.racks[0].slotLabels[1], "760 270 128 30" },
        { "slotButtonB", l.racks[0].slotButtons[1], "896 264 78 42" },
        // The budget ends 24 pixels above the bottom, which leaves the add button 28 high.
        { "addRackButton", l.addRackButton, "42 332 220 28" },
        { "belowRacksArea", l.belowRacksArea, "30 332 1060 42" },
    });

    EXPECT_EQ (l.racks.size(), 1u);
    // The row runs from 246 with height 78, so it ends at 324. The add button and the area below
    // start 8 lower, at 332.
    EXPECT_EQ (l.racksBottom, 324);
}

// Each further rack adds a row 86 pixels lower (78 high, 8 apart) and moves what follows; the
// window size rule grows the window by the same 86 pixels, so the button keeps its size.
TEST (MainWindowLayout, TwoAndThreeRacksStackRowsEightySixPixelsApart)
{
    // rows has room for three; the unused third entry of the two-rack case is nullptr and is never
    // read.
    struct Case { int racks; int height; const char* rows[3]; const char* addButton; const char* below; };

    for (const auto& c : { Case { 2, 470, { "42 246 1036 78", "42 332 1036 78", nullptr }, "42 418 220 28", "30 418 1060 42" },
                           Case { 3, 556, { "42 246 1036 78", "42 332 1036 78", "42 418 1036 78" }, "42 504 220 28", "30 504 1060 42" } })
    {
        SCOPED_TRACE (c.racks);
        const auto l = MainWindowLayout::compute (1120, c.height, c.racks, statusCaption);
        ASSERT_EQ (l.racks.size(), (size_t) c.racks);

        for (int r = 0; r < c.racks; ++r)
        {
            EXPECT_EQ (str (l.racks[(size_t) r].row), c.rows[r]) << "rack " << r + 1;

            if (r > 0)
            {
                // The gap between rows is the 78-pixel row height plus 8 pixels of spacing.
                EXPECT_EQ (l.racks[(size_t) r].row.getY() - l.racks[(size_t) r - 1].row.getY(), 86) << "rack " << r + 1;
            }
        }

        // 298 + 86 * 2 = 470 and 298 + 86 * 3 = 556, matching the heights passed to compute; one
        // rack gives 384.
        EXPECT_EQ (c.height, 298 + 86 * c.racks) << "the window size rule";

        const auto& last = l.racks.back();
        const auto y = last.row.getY();
        // The last row's widgets keep the same offsets from the row top as rack 1 (title at 254 -
        // 246 = 8, selector at 20, and so on), so they are built from y.
        expectAll ({
            { "titleLabel", last.titleLabel, str ({ 69, y + 8, 116, 62 }).c_str() },
            { "pluginSelector", last.pluginSelector, str ({ 200, y + 20, 255, 38 }).c_str() },
            { "settingsButton", last.settingsButton, str ({ 1014, y + 19, 40, 40 }).c_str() },
            { "slotLabelB", last.slotLabels[1], str ({ 760, y + 24, 128, 30 }).c_str() },
            { "slotButtonB", last.slotButtons[1], str ({ 896, y + 18, 78, 42 }).c_str() },
            { "addRackButton", l.addRackButton, c.addButton },
            { "belowRacksArea", l.belowRacksArea, c.below },
        });
        EXPECT_EQ (l.racksBottom, y + 78);
    }
}

// A count of 0 is raised to one rack and 7 is cut to three; the 900 height leaves room for all
// three.
TEST (MainWindowLayout, RackCountIsClampedToOneToThree)
{
    EXPECT_EQ (MainWindowLayout::compute (1120, 384, 0, statusCaption).racks.size(), 1u);
    EXPECT_EQ (MainWindowLayout::compute (1120, 900, 7, statusCaption).racks.size(), 3u);
}

// The caption column narrows for MIDI messages, whatever their case, and the message gains the room.
TEST (MainWindowLayout, MidiCaptionTakesFortyThreePixels)
{
    // Only captions that start with exactly "MIDI:", in any letter case, take 43 pixels. Without
    // the colon, with a leading space, or when empty, the caption keeps 68.
    struct Case { juce::String caption; int width; };

    for (const auto& c : { Case { statusCaption, 68 }, Case { "MIDI:", 43 }, Case { "midi:", 43 },
                           Case { juce::String::fromUTF8 (u8"MiDi: плагин 1 PC 5"), 43 },
                           Case { "MIDI", 68 }, Case { " MIDI:", 68 }, Case { {}, 68 } })
    {
        SCOPED_TRACE (c.caption);
        EXPECT_EQ (MainWindowLayout::statusCaptionWidth (c.caption), c.width);

        const auto l = MainWindowLayout::compute (1120, 384, 1, c.caption);
        EXPECT_EQ (str (l.statusCaptionLabel), str ({ 58, 182, c.width, 30 }));
        // The message fills the gap up to the tempo label at 342. With a MIDI caption that is 342
        // - 58 - 43 = 241 pixels, 25 more than the standard 216.
        EXPECT_EQ (str (l.statusLabel), str ({ 58 + c.width, 182, 342 - 58 - c.width, 30 }));
    }
}

// A window narrower than its contents: the pieces on the right of the controls band and of the
// status band give way down to nothing, and nothing runs into what is left of it.
TEST (MainWindowLayout, NarrowWindowShrinksRightHandPiecesToZero)
{
    const auto l = MainWindowLayout::compute (300, 384, 1, statusCaption);   // content width 216

    // The content column spans 42..258. The guitar level keeps 56..244 (width 188), and the input
    // and settings pieces collapse to width 0 at 244. In the status band the bridge state keeps
    // its 93 pixels at 149..242, the bridge name gets the 91 left from 58, and every piece to its
    // left is zero wide.
    expectAll ({
        { "guitarLevelLabel", l.guitarLevelLabel, "56 105 188 20" },
        { "inputLabel", l.inputLabel, "244 105 0 20" },
        { "audioSettingsButton", l.audioSettingsButton, "244 117 0 36" },
        { "bridgeStateLabel", l.bridgeStateLabel, "149 182 93 30" },
        { "bridgeNameLabel", l.bridgeNameLabel, "58 182 91 30" },
        { "pluginHintLabel", l.pluginHintLabel, "58 182 0 30" },
        { "statusCaptionLabel", l.statusCaptionLabel, "58 182 0 30" },
        { "statusLabel", l.statusLabel, "58 182 0 30" },
        { "header.plugin", l.columnHeaders.plugin, "200 222 38 20" },
        { "header.settings", l.columnHeaders.settings, "238 222 0 20" },
        { "header.slotA", l.columnHeaders.slotA, "238 222 0 20" },
        { "header.slotB", l.columnHeaders.slotB, "238 222 0 20" },
        { "slotButtonA", l.racks.at (0).slotButtons[0], "248 264 0 42" },
    });

    // Only a little narrower than the standard window: the button gives way before the input box.
    const auto m = MainWindowLayout::compute (700, 384, 1, statusCaption);   // content width 616
    // At content width 616 the input box keeps its full 320 pixels (290..610).
    EXPECT_EQ (str (m.inputModeBox), "290 125 320 36");
    // The settings button takes only what remains: from 610 to 616 + 28 = 644, a width of 34
    // instead of 168.
    EXPECT_EQ (str (m.audioSettingsButton), "610 117 34 36");
    EXPECT_EQ (m.audioSettingsButton.getRight(), 616 + 28);
}

// Every width and height from tiny to large, for each rack count: no negative size, no two widgets
// overlapping, every visible widget inside the content column and the window.
TEST (MainWindowLayout, NoSizeIsNegativeAndNoWidgetsOverlapAtAnySize)
{
    // Widths step by 7 up to 1400, and the heights include 0 and sizes too small for the contents.
    // ASSERT ends the test at the first failure instead of flooding the output over thousands of
    // sizes.
    for (int racks = 1; racks <= 3; ++racks)
        for (int width = 0; width <= 1400; width += 7)
            for (int height : { 0, 30, 97, 180, 250, 300, 384, 470, 556, 700 })
            {
                // The "MIDI:" caption gives the status message its widest room, 25 pixels more
                // than the standard caption.
                const auto l = MainWindowLayout::compute (width, height, racks, "MIDI:");
                const auto all = widgets (l);
                // Only the horizontal limits come from the layout margins (42 pixels each side);
                // vertically the whole window height is allowed.
                const auto content = Rect (42, 0, juce::jmax (0, width - 84), height);

                for (size_t i = 0; i < all.size(); ++i)
                {
                    const auto& [name, r] = all[i];
                    ASSERT_GE (r.getWidth(), 0) << name << " at " << width << "x" << height;
                    ASSERT_GE (r.getHeight(), 0) << name << " at " << width << "x" << height;

                    // Empty widgets may sit anywhere, for example the zero-wide pieces at 244 in a
                    // narrow window, so only visible ones must lie inside the content column. They
                    // still take part in the overlap check.
                    if (! r.isEmpty())
                    {
                        ASSERT_TRUE (content.contains (r)) << name << " " << str (r) << " at " << width << "x" << height;
                    }

                    for (size_t j = i + 1; j < all.size(); ++j)
                        ASSERT_FALSE (r.intersects (all[j].second))
                            << name << " " << str (r) << " overlaps " << all[j].first << " " << str (all[j].second)
                            << " at " << width << "x" << height << ", " << racks << " racks";
                }

                for (const auto& row : l.racks)
                {
                    // Slot areas are not in the widget list, so the two in each row are checked
                    // against each other here.
                    ASSERT_FALSE (row.slotAreas[0].intersects (row.slotAreas[1]));
                }
            }
}

TEST (MainWindowLayout, WindowSizeRule)
{
    struct Case { int currentWidth, racks, width, height; };

    // A current width of zero or less gives 1180, a positive width below 1120 is raised to 1120,
    // and wider widths are kept. The rack count is clamped as in compute, so 0 racks gives 384 and
    // 4 racks gives 556.
    for (const auto& c : { Case { 0, 1, 1180, 384 }, Case { -3, 2, 1180, 470 }, Case { 1, 3, 1120, 556 },
                           Case { 1120, 1, 1120, 384 }, Case { 1121, 2, 1121, 470 }, Case { 1600, 3, 1600, 556 },
                           Case { 900, 0, 1120, 384 }, Case { 900, 4, 1120, 556 } })
    {
        const auto size = MainWindowLayout::windowSize (c.currentWidth, c.racks);
        EXPECT_EQ (size, juce::Point<int> (c.width, c.height)) << c.currentWidth << ", " << c.racks << " racks";
    }
}
