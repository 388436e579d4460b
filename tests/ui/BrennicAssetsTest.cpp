/*
 * Checks the embedded artwork and typefaces. The powder-coat texture is decoded here from its PNG
 * bytes into exact grey and alpha samples, so its size, format, grey statistics, constant alpha
 * and seamless edges can be held to exact numbers. The same texture is then loaded through
 * BrennicStyle to check that it paints at that size and is decoded only once. Each embedded
 * typeface is loaded from its bytes and must report its family and style and draw a Cyrillic
 * letter. The BrennicStyle font functions must hand back those same shared faces at the requested
 * heights.
 */
#include "ui/BrennicStyle.h"

#include "BrennicAssets.h"

#include <gtest/gtest.h>
#include <cmath>

namespace
{
    // Reads a four-byte big-endian unsigned number, the byte order PNG uses for chunk lengths and
    // image sizes; the bytes 00 00 02 00 give 512.
    juce::uint32 bigEndian32 (const juce::uint8* p)
    {
        return (juce::uint32) p[0] << 24 | (juce::uint32) p[1] << 16 | (juce::uint32) p[2] << 8 | p[3];
    }

    // The PNG Paeth predictor picks whichever of left (a), up (b) or up-left (c) is closest to a +
    // b − c, with ties going to a, then b. For a = 40, b = 42, c = 41, p is 41, pa = 1, pb = 1 and
    // pc = 0, so c is returned.
    int paeth (int a, int b, int c)
    {
        const auto p = a + b - c;
        const auto pa = std::abs (p - a), pb = std::abs (p - b), pc = std::abs (p - c);
        return pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
    }

    /** The texture as stored: its header fields and the raw grey and alpha samples, decoded here
        rather than by the framework (which converts to premultiplied ARGB and so loses the exact
        grey levels under an alpha of 41). */
    struct StoredTexture
    {
        // These are the header fields straight from IHDR; they stay zero when the data holds no
        // IHDR chunk.
        int width = 0, height = 0, bitDepth = 0, colourType = 0, interlace = 0;
        // There is one value per pixel, row by row, so pixel (x, y) sits at y × width + x. Both
        // vectors stay empty whenever read stops early.
        std::vector<int> grey, alpha;
        // Empty on success; it is set through fail, and the tests print it when it is not empty.
        juce::String error;

        int greyAt (int x, int y) const { return grey[(size_t) (y * width + x)]; }

        // Walks the chunks, joins the IDAT bodies, inflates them and undoes each row's filter.
        // When the format is not 8-bit grey with alpha and without interlace, it returns with only
        // the header filled in, and the tests' format assertions report the mismatch.
        static StoredTexture read (const char* data, int size)
        {
            StoredTexture t;
            const auto* bytes = reinterpret_cast<const juce::uint8*> (data);

            // Data shorter than the eight-byte PNG signature, or not starting with it, is rejected
            // before any chunk is read.
            if (size < 8 || std::memcmp (bytes, "\x89PNG\r\n\x1a\n", 8) != 0)
                return t.fail ("not a PNG");

            juce::MemoryBlock compressed;

            // Each chunk is a four-byte length, a four-byte type, the body and a four-byte CRC,
            // hence the 12 bytes beyond the body. The loop ends once fewer than 12 bytes remain.
            for (int pos = 8; pos + 12 <= size;)
            {
                const auto length = (int) bigEndian32 (bytes + pos);
                const auto type = juce::String (reinterpret_cast<const char*> (bytes + pos + 4), 4);
                const auto* body = bytes + pos + 8;

                // Keeps a length that runs past the end of the data from being read.
                if (pos + 12 + length > size)
                    return t.fail ("truncated chunk " + type);

                if (type == "IHDR")
                {
                    t.width = (int) bigEndian32 (body);
                    t.height = (int) bigEndian32 (body + 4);
                    t.bitDepth = body[8];
                    t.colourType = body[9];
                    // Byte 12 of the IHDR body is the interlace method; bytes 10 and 11 are not
                    // used here.
                    t.interlace = body[12];
                }
                else if (type == "IDAT")
                {
                    // Image data may be split over several IDAT chunks, and only their
                    // concatenation forms one compressed stream.
                    compressed.append (body, (size_t) length);
                }

                // Moves past the body and its CRC to the next chunk's length.
                pos += 12 + length;
            }

            if (t.bitDepth != 8 || t.colourType != 4 || t.interlace != 0)
                return t;   // the format checks report it

            juce::MemoryInputStream source (compressed, false);
            // IDAT holds a zlib stream, not a gzip one, hence the zlib format.
            juce::GZIPDecompressorInputStream inflater (&source, false, juce::GZIPDecompressorInputStream::zlibFormat);
            juce::MemoryBlock raw;
            inflater.readIntoMemoryBlock (raw);

            // At 8 bits each pixel takes two bytes, grey then alpha.
            const auto stride = t.width * 2;

            // Each row starts with one filter-type byte, so a 512 × 512 image needs 512 × 1025 =
            // 524 800 bytes.
            if ((int) raw.getSize() != t.height * (stride + 1))
                return t.fail ("wrong amount of pixel data");

            // previous starts as zeros, so the first row sees 0 for its up and up-left neighbours,
            // as PNG defines for the row above the image.
            std::vector<int> previous ((size_t) stride, 0), current ((size_t) stride);
            const auto* in = static_cast<const juce::uint8*> (raw.getData());

            for (int y = 0; y < t.height; ++y, in += stride + 1)
            {
                const int filter = in[0];

                for (int i = 0; i < stride; ++i)
                {
                    // The byte to the left is one whole pixel back, which is two bytes; for the
                    // first pixel, left and up-left count as 0.
                    const int left = i >= 2 ? current[(size_t) i - 2] : 0;
                    const int up = previous[(size_t) i];
                    const int upLeft = i >= 2 ? previous[(size_t) i - 2] : 0;
                    // Filter types 1 to 4 are Sub, Up, Average and Paeth; type 0 and any unknown
                    // value add nothing. The average is floored, so left 41 and up 40 give 40.
                    const int predictor = filter == 1 ? left : filter == 2 ? up : filter == 3 ? (left + up) / 2
                                        : filter == 4 ? paeth (left, up, upLeft) : 0;
                    // Addition modulo 256 reverses the filter's subtraction: a stored 250 with a
                    // predictor of 10 gives 4.
                    current[(size_t) i] = (in[1 + i] + predictor) & 0xff;
                }

                for (int x = 0; x < t.width; ++x)
                {
                    t.grey.push_back (current[(size_t) x * 2]);
                    t.alpha.push_back (current[(size_t) x * 2 + 1]);
                }

                // The decoded row becomes the up row for the next one. Every byte of current is
                // rewritten before it is read again.
                std::swap (previous, current);
            }

            return t;
        }

        // Returns the same object so that read can record a reason and return in one statement.
        StoredTexture& fail (const juce::String& why) { error = why; return *this; }
    };
}

// Holds the stored texture to exact grey extremes, a close mean and spread, a constant alpha, and
// seams no rougher than its interior.
TEST (BrennicAssets, PowderCoatTextureFormatAndStatistics)
{
    const auto t = StoredTexture::read (BrennicAssets::powdercoattexture_png, BrennicAssets::powdercoattexture_pngSize);
    ASSERT_TRUE (t.error.isEmpty()) << t.error;

    EXPECT_EQ (t.width, 512);
    EXPECT_EQ (t.height, 512);
    EXPECT_EQ (t.bitDepth, 8);
    ASSERT_EQ (t.colourType, 4) << "8-bit grey with alpha";
    ASSERT_EQ (t.grey.size(), (size_t) 512 * 512);

    // minmax_element returns iterators to the smallest and the largest grey sample.
    const auto [lowest, highest] = std::minmax_element (t.grey.begin(), t.grey.end());
    EXPECT_EQ (*lowest, 29);
    EXPECT_EQ (*highest, 64);

    double sum = 0, squares = 0;
    for (auto v : t.grey)
        sum += v;
    const auto mean = sum / (double) t.grey.size();
    for (auto v : t.grey)
        squares += (v - mean) * (v - mean);
    // This is the population standard deviation, dividing by the sample count rather than by count
    // − 1.
    const auto sd = std::sqrt (squares / (double) t.grey.size());

    EXPECT_NEAR (mean, 40.5, 0.2);
    EXPECT_NEAR (sd, 3.7, 0.2);
    EXPECT_TRUE (std::all_of (t.alpha.begin(), t.alpha.end(), [] (int a) { return a == 41; })) << "alpha constant 41";

    // Seamless: across the wrap-around the grain changes no more than between any neighbours.
    double interior = 0, seamX = 0, seamY = 0;
    // Column 511 against column 0, and row 511 against row 0, are the wrap-around seams. Columns
    // 255 and 256 give a reference sum of neighbour differences from the middle of the image.
    for (int i = 0; i < 512; ++i)
    {
        seamX += std::abs (t.greyAt (511, i) - t.greyAt (0, i));
        seamY += std::abs (t.greyAt (i, 511) - t.greyAt (i, 0));
        interior += std::abs (t.greyAt (255, i) - t.greyAt (256, i));
    }
    // A seam may differ by up to a quarter more than the interior pair before the texture counts
    // as not seamless.
    EXPECT_LT (seamX, interior * 1.25);
    EXPECT_LT (seamY, interior * 1.25);
}

TEST (BrennicAssets, TextureDecodesForPainting)
{
    // powderCoatTexture returns a reference, and comparing its address with a second call's shows
    // that the same image is handed out each time.
    const auto& texture = BrennicStyle::powderCoatTexture();
    ASSERT_TRUE (texture.isValid());
    EXPECT_EQ (texture.getWidth(), 512);
    EXPECT_EQ (texture.getHeight(), 512);
    // This reads the framework's decoded image, which the struct above notes is premultiplied, and
    // still expects the stored alpha.
    EXPECT_EQ (texture.getPixelAt (100, 100).getAlpha(), 41);
    EXPECT_EQ (&texture, &BrennicStyle::powderCoatTexture()) << "decoded once and kept";
}

TEST (BrennicAssets, EachTypefaceLoadsWithItsFamilyAndStyle)
{
    struct Case { const char* data; int size; const char* family; const char* style; };

    // Each embedded font blob is paired with the family and style it must report for itself.
    for (const auto& c : { Case { BrennicAssets::OnestMedium_ttf, BrennicAssets::OnestMedium_ttfSize, "Onest", "Medium" },
                           Case { BrennicAssets::OnestBold_ttf, BrennicAssets::OnestBold_ttfSize, "Onest", "Bold" },
                           Case { BrennicAssets::RobotoCondensedMedium_ttf, BrennicAssets::RobotoCondensedMedium_ttfSize, "Roboto Condensed", "Medium" },
                           Case { BrennicAssets::RobotoCondensedBold_ttf, BrennicAssets::RobotoCondensedBold_ttfSize, "Roboto Condensed", "Bold" },
                           Case { BrennicAssets::JetBrainsMonoMedium_ttf, BrennicAssets::JetBrainsMonoMedium_ttfSize, "JetBrains Mono", "Medium" },
                           Case { BrennicAssets::JetBrainsMonoBold_ttf, BrennicAssets::JetBrainsMonoBold_ttfSize, "JetBrains Mono", "Bold" } })
    {
        // Builds a typeface straight from the embedded bytes, without any installed font; null
        // means the bytes did not load.
        auto typeface = juce::Typeface::createSystemTypefaceFor (c.data, (size_t) c.size);
        ASSERT_NE (typeface, nullptr) << c.family << " " << c.style;
        EXPECT_EQ (typeface->getName(), c.family);
        EXPECT_EQ (typeface->getStyle(), c.style) << c.family;

        // The interface is Russian: the face must carry Cyrillic, not fall back to empty boxes.
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        // Ж is a Cyrillic capital letter. The test expects its glyph number to equal the code
        // point 0x0416 and its outline to be non-empty.
        typeface->getGlyphPositions (juce::String::fromUTF8 (u8"Ж"), glyphs, offsets);
        juce::Path outline;
        ASSERT_EQ (glyphs.size(), 1);
        EXPECT_TRUE (glyphs[0] == 0x0416 && typeface->getOutlineForGlyph (glyphs[0], outline) && ! outline.isEmpty())
            << c.family << " " << c.style << " has no Cyrillic";
    }
}

TEST (BrennicAssets, FontFunctionsUseTheEmbeddedFaces)
{
    struct Case { juce::Font font; const char* family; const char* style; float height; };

    // As the fourth case expects, displayFont gives Bold even when its second argument is false.
    for (const auto& c : { Case { BrennicStyle::interfaceFont (12.5f), "Onest", "Medium", 12.5f },
                           Case { BrennicStyle::interfaceFont (14.0f, true), "Onest", "Bold", 14.0f },
                           Case { BrennicStyle::displayFont (37.0f), "Roboto Condensed", "Bold", 37.0f },
                           Case { BrennicStyle::displayFont (15.0f, false), "Roboto Condensed", "Bold", 15.0f },
                           Case { BrennicStyle::dataFont (13.0f), "JetBrains Mono", "Medium", 13.0f },
                           Case { BrennicStyle::dataFont (13.0f, true), "JetBrains Mono", "Bold", 13.0f } })
    {
        auto* typeface = c.font.getTypefacePtr().get();
        ASSERT_NE (typeface, nullptr);
        EXPECT_EQ (typeface->getName(), c.family);
        EXPECT_EQ (typeface->getStyle(), c.style) << c.family;
        EXPECT_FLOAT_EQ (c.font.getHeight(), c.height);
    }

    // The same typeface pointer at two heights shows that the faces are shared rather than rebuilt
    // on each call.
    EXPECT_EQ (BrennicStyle::interfaceFont (10.0f).getTypefacePtr(), BrennicStyle::interfaceFont (20.0f).getTypefacePtr())
        << "typefaces are created once and shared";

    // Without a typeface the framework's sans-serif stands in at the same height.
    const auto fallback = BrennicStyle::makeFont (nullptr, 16.0f, true);
    EXPECT_FLOAT_EQ (fallback.getHeight(), 16.0f);
    EXPECT_TRUE (fallback.isBold());
}
