/*
 * Supplies the program's fonts, powder-coat texture and painted metal surfaces from assets
 * embedded in the binary. A shared Assets object loads each font family and the texture on first
 * request and keeps them until framework shutdown. interfaceFont, displayFont and dataFont take a
 * face from it, and makeFont falls back to the framework's default font when a face failed to
 * load. The drawing helpers lay down a gradient, then overlay the texture through fillWithTexture,
 * which adds nothing when the texture did not decode.
 */
#include "ui/BrennicStyle.h"

#include "BrennicAssets.h"

#include <optional>

namespace BrennicStyle
{
namespace
{
    /** A typeface from font file bytes, or nullptr when they do not hold a usable face (the
        framework then still hands out a typeface, but one that draws nothing). */
    juce::Typeface::Ptr loadTypeface (const char* data, int size)
    {
        auto typeface = juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
        // A face with an empty name counts as unusable, so callers get nullptr and makeFont falls
        // back instead of using a face that draws nothing.
        return typeface != nullptr && typeface->getName().isNotEmpty() ? typeface : nullptr;
    }

    /** Both weights of a family. */
    struct Family
    {
        juce::Typeface::Ptr medium, bold;
    };

    Family loadFamily (const char* mediumData, int mediumSize, const char* boldData, int boldSize)
    {
        return { loadTypeface (mediumData, mediumSize), loadTypeface (boldData, boldSize) };
    }

    /** The typefaces and the texture, each made on first use and kept while the framework runs.
        They go with the framework's other shared objects at shutdown, while the font and image
        machinery they belong to still exists. */
    class Assets : public juce::DeletedAtShutdown
    {
    public:
        // Clearing the singleton pointer keeps getInstance() from handing out this deleted object
        // after shutdown.
        ~Assets() override { clearSingletonInstance(); }

        const Family& onest()
        {
            // The optional is empty only before the first call; afterwards it holds the family
            // even if both faces are nullptr, so a failed load is not retried.
            if (! onestFamily)
                onestFamily = loadFamily (BrennicAssets::OnestMedium_ttf, BrennicAssets::OnestMedium_ttfSize,
                                          BrennicAssets::OnestBold_ttf, BrennicAssets::OnestBold_ttfSize);
            return *onestFamily;
        }

        const Family& robotoCondensed()
        {
            if (! robotoFamily)
                robotoFamily = loadFamily (BrennicAssets::RobotoCondensedMedium_ttf, BrennicAssets::RobotoCondensedMedium_ttfSize,
                                           BrennicAssets::RobotoCondensedBold_ttf, BrennicAssets::RobotoCondensedBold_ttfSize);
            return *robotoFamily;
        }

        const Family& jetBrainsMono()
        {
            if (! monoFamily)
                monoFamily = loadFamily (BrennicAssets::JetBrainsMonoMedium_ttf, BrennicAssets::JetBrainsMonoMedium_ttfSize,
                                         BrennicAssets::JetBrainsMonoBold_ttf, BrennicAssets::JetBrainsMonoBold_ttfSize);
            return *monoFamily;
        }

        const juce::Image& texture()
        {
            if (! textureDecoded)
            {
                // Set before decoding, so a failed decode leaves an invalid image that is not
                // decoded again on every call; callers check isValid().
                textureDecoded = true;
                powderCoat = juce::ImageFileFormat::loadFrom (BrennicAssets::powdercoattexture_png,
                                                              (size_t) BrennicAssets::powdercoattexture_pngSize);
            }

            return powderCoat;
        }

        // The single-threaded singleton has no locking, so these accessors must be called from one
        // thread.
        JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (Assets)

    private:
        std::optional<Family> onestFamily, robotoFamily, monoFamily;
        bool textureDecoded = false;
        juce::Image powderCoat;
    };

    JUCE_IMPLEMENT_SINGLETON (Assets)

    const Family& onest()           { return Assets::getInstance()->onest(); }
    const Family& robotoCondensed() { return Assets::getInstance()->robotoCondensed(); }
    const Family& jetBrainsMono()   { return Assets::getInstance()->jetBrainsMono(); }

    void fillWithTexture (juce::Graphics& g, const juce::Path& shape, float opacity)
    {
        const auto& texture = powderCoatTexture();

        // Without a texture the shape keeps only the fill the caller already drew.
        if (! texture.isValid())
            return;

        // Restores the caller's fill on return, so the tiled fill does not carry into later
        // drawing.
        juce::Graphics::ScopedSaveState state (g);
        // Tiling from the context origin keeps the grain continuous across neighbouring shapes.
        g.setTiledImageFill (texture, 0, 0, opacity);
        g.fillPath (shape);
    }
}

juce::Font makeFont (const juce::Typeface::Ptr& typeface, float size, bool bold)
{
    // Only the fallback uses the bold flag; a loaded typeface already carries its weight.
    if (typeface == nullptr)
        return juce::Font (size, bold ? juce::Font::bold : juce::Font::plain);

    return juce::Font (typeface).withHeight (size);
}

juce::Font interfaceFont (float size, bool bold)
{
    const auto& family = onest();
    return makeFont (bold ? family.bold : family.medium, size, bold);
}

// The bold argument is ignored: display text is always the condensed bold face.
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
    return Assets::getInstance()->texture();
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
    // With centre (20, 20) the 14 px head spans 13 to 27 on each axis; the shadow is the same
    // ellipse 1 px lower.
    const auto head = juce::Rectangle<float> (diameter, diameter).withCentre (centre);

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 158));
    g.fillEllipse (head.translated (0.0f, 1.0f));

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff4c4e50), head.getTopLeft(),
                                             juce::Colour (0xff1b1d1f), head.getBottomRight(), false));
    g.fillEllipse (head);

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 31));
    // The 13 px rim sits half a pixel inside the head's edge.
    g.drawEllipse (juce::Rectangle<float> (13.0f, 13.0f).withCentre (centre), 1.0f);

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 184));
    // The slot runs from (-2.94, +1.96) to (+2.94, -1.96) around the centre, about 7 px long and
    // rising to the right.
    g.drawLine (centre.x - 2.94f, centre.y + 1.96f, centre.x + 2.94f, centre.y - 1.96f, 1.35f);
}

void drawRaisedPanel (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour base, float radius)
{
    if (area.isEmpty())
        return;

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 61));
    // Drop shadow 2 px below the panel, drawn first so the panel covers all but its lower edge.
    g.fillRoundedRectangle (area.translated (0.0f, 2.0f), radius);

    g.setGradientFill (juce::ColourGradient::vertical (base.brighter (0.055f), area.getY(),
                                                       base.darker (0.1f), area.getBottom()));
    g.fillRoundedRectangle (area, radius);

    juce::Path shape;
    shape.addRoundedRectangle (area, radius);
    fillWithTexture (g, shape, 0.055f);

    // The highlight and shadow lines are inset 3 px on each side; on a panel 6 px wide or
    // narrower, right does not exceed left and both lines are skipped.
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
