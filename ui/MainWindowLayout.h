#pragma once

#include "engine/EngineLimits.h"

#include <juce_graphics/juce_graphics.h>
#include <array>
#include <vector>

/** Where everything in the main window goes, computed from the window's size alone.

    MainWindowView::resized() calls compute() and hands each rectangle to its widget;
    MainWindowView::paint() draws the frame, bands, column headers, rack rows and slot areas at the
    stored rectangles. Nothing here touches a component, so every figure can be checked without a
    window.

    The window is a frame with a rail on each side around a content column (x = 42, width W - 84).
    The column is filled top-down: header, controls band, status band, column-header row, one row per
    rack, then the add-rack button. Each band takes its nominal height or whatever is left, and each
    row is split by the same columns (title, plug-in, slot A, slot B, settings). A window narrower
    or lower than its contents shrinks the later pieces down to zero; no rectangle has a negative
    size and no two widgets overlap.

    Widgets without a rectangle here (each rack's MIDI selector, load and remove buttons) live in
    the rack settings panel and get an empty area in the window. The add-rack button's rectangle
    is computed for every rack count; the window hides the button at three racks. */
struct MainWindowLayout
{
    /** The five columns of the rack strips: their x and width (y and height are 0). */
    struct Columns
    {
        juce::Rectangle<int> title, plugin, slotA, slotB, settings;
    };

    /** One rack row and its widgets. */
    struct RackRow
    {
        juce::Rectangle<int> row;                        // the whole row, painted as a panel
        juce::Rectangle<int> titleLabel;                 // "СТОЙКА n"
        juce::Rectangle<int> pluginSelector;
        juce::Rectangle<int> settingsButton;             // the gear button, 40 x 40
        std::array<juce::Rectangle<int>, 2> slotAreas;   // A, B: painted as fields
        std::array<juce::Rectangle<int>, 2> slotLabels;  // 128 x 30 with room
        std::array<juce::Rectangle<int>, 2> slotButtons; // 78 x 42 with room
    };

    static constexpr int statusCaptionWidthStatus = 68;  // "Статус:"
    static constexpr int statusCaptionWidthMidi = 43;    // "MIDI:"

    // Painting (the frame and its decoration).
    juce::Rectangle<int> frame, leftRail, rightRail;
    juce::Rectangle<int> headerArea;       // behind the title; empty when the controls band has no area
    juce::Rectangle<int> belowRacksArea;   // under the last rack; empty unless more than 4 high

    // Header.
    juce::Rectangle<int> brandLabel, titleLabel;

    // Controls band (painted as a raised panel) and its widgets.
    juce::Rectangle<int> controlsBand;
    juce::Rectangle<int> guitarLevelLabel, guitarGainSlider, inputLabel, inputModeBox, audioSettingsButton;
    // The tempo: caption over its field, and the tap button beside them (in the room the
    // settings button leaves).
    juce::Rectangle<int> tempoLabel, tempoField, tapButton;

    // Status band (painted as a field) and its labels.
    juce::Rectangle<int> statusBand;
    juce::Rectangle<int> statusCaptionLabel, statusLabel, pluginHintLabel, bridgeNameLabel, bridgeStateLabel;
    juce::Rectangle<int> statusTempoLabel;   // the tempo every plug-in hears, left of the hint

    // Column-header row: the columns at the header row's y and height.
    Columns columnHeaders;

    /** One entry per existing rack, in rack order. */
    std::vector<RackRow> racks;

    /** The bottom of the last rack row (for the area painted below the racks). */
    int racksBottom = 0;

    juce::Rectangle<int> addRackButton;
    // The performer's stage tools: the tuner and panic buttons at the right of the header, the
    // rig's health in the status band, and the tuner's view over the racks while it is on.
    juce::Rectangle<int> tunerButton, panicButton, rigHealthLabel, tunerView;

    /** The layout of a width x height content component with rackCount racks (clamped to 1..3).
        statusCaption is the text of the status caption label; see statusCaptionWidth(). */
    static MainWindowLayout compute (int width, int height, int rackCount, const juce::String& statusCaption);

    /** The nominal width of the status caption column: 43 for a text that starts with "MIDI:" in
        any case, else 68. */
    static int statusCaptionWidth (const juce::String& statusCaption);

    /** The strip columns for a content width (W - 84), starting at x = 62. */
    static Columns computeColumns (int contentWidth);

    /** The window size for a rack count (clamped to 1..3), keeping a wide enough current width:
        the current width when it is at least 1121, 1120 for a narrower one, 1180 when there is no
        width yet (0 or less); height 298 + 86 per rack. */
    static juce::Point<int> windowSize (int currentWidth, int rackCount);
};
