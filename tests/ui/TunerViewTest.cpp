// The tuner's face: the needle stands where the deviation puts it on the -50..+50 cent scale, in
// green when in tune and amber when not, and nothing is drawn for it while no note sounds.

#include "PanelTestSupport.h"
#include "ui/BrennicLookAndFeel.h"
#include "ui/BrennicPalette.h"
#include "ui/TunerView.h"

#include <gtest/gtest.h>

using namespace brennic::test::panels;

namespace
{
    /** The columns right of fromX with a pixel of the colour between top and bottom. */
    std::vector<int> columnsOf (const juce::Image& image, juce::Colour colour, int fromX, int top, int bottom)
    {
        std::vector<int> columns;

        for (int x = fromX; x < image.getWidth(); ++x)
            for (int y = top; y < bottom; ++y)
                if (image.getPixelAt (x, y).withAlpha (1.0f) == colour)
                {
                    columns.push_back (x);
                    break;
                }

        return columns;
    }
}

TEST (TunerView, TheNeedleStandsAtTheDeviation)
{
    display();
    BrennicLookAndFeel lookAndFeel;
    TunerView view;
    view.setLookAndFeel (&lookAndFeel);
    view.setSize (1036, 138);

    struct Case { double cents; juce::Colour colour; };

    for (const auto c : { Case { 0.0, BrennicPalette::green }, Case { -25.0, BrennicPalette::amber },
                          Case { 40.0, BrennicPalette::amber }, Case { 2.5, BrennicPalette::green } })
    {
        SCOPED_TRACE (c.cents);
        view.showReading ({ true, "E", 2, c.cents, 82.4 });
        const auto image = render (view);

        // The scale spans what is right of the note column, 12 pixels in from each side.
        const float noteWidth = juce::jmin (200.0f, (1036.0f - 32.0f) * 0.3f);
        const float left = 16.0f + noteWidth + 12.0f, right = 1036.0f - 16.0f - 12.0f;
        const auto expected = (int) std::lround (left + (c.cents + 50.0) / 100.0 * (right - left));
        const auto centreY = (int) std::lround (10.0f + 22.0f + (138.0f - 20.0f - 34.0f - 22.0f) / 2.0f);
        const auto columns = columnsOf (image, c.colour, (int) left - 4, centreY - 28, centreY - 24);
        ASSERT_FALSE (columns.empty());
        EXPECT_NEAR (columns.front(), expected - 2, 1);
        EXPECT_NEAR (columns.back(), expected + 1, 1);
    }

    saveForInspection (render (view), "brennic-tuner.png");

    // No note: no needle, in either colour, anywhere on the scale.
    view.showReading ({});
    const auto silent = render (view);
    const auto scaleLeft = 16 + (int) juce::jmin (200.0f, (1036.0f - 32.0f) * 0.3f);
    EXPECT_TRUE (columnsOf (silent, BrennicPalette::green, scaleLeft, 33, 93).empty());
    EXPECT_TRUE (columnsOf (silent, BrennicPalette::amber, scaleLeft, 33, 93).empty());
    view.setLookAndFeel (nullptr);
}
