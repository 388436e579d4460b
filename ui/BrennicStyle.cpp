#include "ui/BrennicStyle.h"

#include "BrennicAssets.h"

namespace BrennicStyle
{
namespace
{
    juce::Typeface::Ptr loadTypeface (const char* data, int size)
    {
        return juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
    }

    /** Both weights of a family, created together on first use and kept until the process ends. */
    struct Family
    {
        juce::Typeface::Ptr medium, bold;
    };

    const Family& onest()
    {
        static const Family family { loadTypeface (BrennicAssets::OnestMedium_ttf, BrennicAssets::OnestMedium_ttfSize),
                                     loadTypeface (BrennicAssets::OnestBold_ttf, BrennicAssets::OnestBold_ttfSize) };
        return family;
    }

    const Family& robotoCondensed()
    {
        static const Family family { loadTypeface (BrennicAssets::RobotoCondensedMedium_ttf, BrennicAssets::RobotoCondensedMedium_ttfSize),
                                     loadTypeface (BrennicAssets::RobotoCondensedBold_ttf, BrennicAssets::RobotoCondensedBold_ttfSize) };
        return family;
    }

    const Family& jetBrainsMono()
    {
        static const Family family { loadTypeface (BrennicAssets::JetBrainsMonoMedium_ttf, BrennicAssets::JetBrainsMonoMedium_ttfSize),
                                     loadTypeface (BrennicAssets::JetBrainsMonoBold_ttf, BrennicAssets::JetBrainsMonoBold_ttfSize) };
        return family;
    }

    void fillWithTexture (juce::Graphics& g, const juce::Path& shape, float opacity)
    {
        const auto& texture = powderCoatTexture();

        if (! texture.isValid())
            return;

        juce::Graphics::ScopedSaveState state (g);
        g.setTiledImageFill (texture, 0, 0, opacity);
        g.fillPath (shape);
    }
}

juce::Font makeFont (const juce::Typeface::Ptr& typeface, float size, bool bold)
{
    if (typeface == nullptr)
        return juce::Font (size, bold ? juce::Font::bold : juce::Font::plain);

    return juce::Font (typeface).withHeight (size);
}

juce::Font interfaceFont (float size, bool bold)
{
    const auto& family = onest();
    return makeFont (bold ? family.bold : family.medium, size, bold);
}

juce::Font displayFont (float size, bool)
{
    return makeFont (robotoCondensed().bold, size, true);
}

juce::Font dataFont (float size, bool bold)
{
    const auto& family = jetBrainsMono();
    return makeFont (bold ? family.bold : family.medium, size, bold);
}

const juce::Image& powderCoatTexture()
{
    static const juce::Image texture = juce::ImageFileFormat::loadFrom (BrennicAssets::powdercoattexture_png,
                                                                       (size_t) BrennicAssets::powdercoattexture_pngSize);
    return texture;
}

void drawBrushedMetal (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour top, juce::Colour bottom)
{
    if (area.isEmpty())
        return;

    g.setGradientFill (juce::ColourGradient::vertical (top, area.getY(), bottom, area.getBottom()));
    g.fillRect (area);

    juce::Path shape;
    shape.addRectangle (area);
    fillWithTexture (g, shape, 0.13f);
}

void drawRackScrew (juce::Graphics& g, juce::Point<float> centre)
{
    constexpr float diameter = 14.0f;
    const auto head = juce::Rectangle<float> (diameter, diameter).withCentre (centre);

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 158));
    g.fillEllipse (head.translated (0.0f, 1.0f));

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff4c4e50), head.getTopLeft(),
                                             juce::Colour (0xff1b1d1f), head.getBottomRight(), false));
    g.fillEllipse (head);

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 31));
    g.drawEllipse (juce::Rectangle<float> (13.0f, 13.0f).withCentre (centre), 1.0f);

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 184));
    g.drawLine (centre.x - 2.94f, centre.y + 1.96f, centre.x + 2.94f, centre.y - 1.96f, 1.35f);
}

void drawRaisedPanel (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour base, float radius)
{
    if (area.isEmpty())
        return;

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 61));
    g.fillRoundedRectangle (area.translated (0.0f, 2.0f), radius);

    g.setGradientFill (juce::ColourGradient::vertical (base.brighter (0.055f), area.getY(),
                                                       base.darker (0.1f), area.getBottom()));
    g.fillRoundedRectangle (area, radius);

    juce::Path shape;
    shape.addRoundedRectangle (area, radius);
    fillWithTexture (g, shape, 0.055f);

    const auto left = area.getX() + 3.0f, right = area.getRight() - 3.0f;

    if (right > left)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 14));
        g.fillRect (juce::Rectangle<float>::leftTopRightBottom (left, area.getY() + 0.5f, right, area.getY() + 1.5f));
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 97));
        g.fillRect (juce::Rectangle<float>::leftTopRightBottom (left, area.getBottom() - 1.0f, right, area.getBottom()));
    }
}
}
