#include "PanelTestSupport.h"

#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <cstdlib>

namespace brennic::test::panels
{
    XDisplay& display()
    {
        // Lives until the process ends, after the framework has closed its connection to it.
        static XDisplay xDisplay;
        return xDisplay;
    }

    namespace
    {
        /** The framework only logs its assertions in these builds; here each one fails the test
            it happens in, so a panel or window that breaks a framework rule (a look and feel
            deleted while in use, an editor outliving its plug-in) cannot pass unnoticed. */
        struct AssertionsFailTests : juce::Logger
        {
            void logMessage (const juce::String& message) override
            {
                if (message.contains ("JUCE Assertion failure"))
                    ADD_FAILURE() << message;
            }
        };

        struct DisplayFirst : ::testing::Environment
        {
            void SetUp() override
            {
                // An X server started without -noreset forgets every atom when its last client
                // leaves. Probing a shared display is such a leave when nothing else is connected,
                // and the atoms the display helper then interns for the framework can be lost in
                // that reset. A connection held from before the probe keeps the count above zero.
                if (const char* name = std::getenv ("DISPLAY"); name != nullptr && *name != 0)
                    keepServerFromResetting = XOpenDisplay (name);

                display();
                juce::Logger::setCurrentLogger (&logger);
            }

            // The connection stays open until the process ends, after the framework's own.
            void TearDown() override { juce::Logger::setCurrentLogger (nullptr); }

            AssertionsFailTests logger;
            Display* keepServerFromResetting = nullptr;
        };

        [[maybe_unused]] auto* const displayFirst = ::testing::AddGlobalTestEnvironment (new DisplayFirst);
    }

    juce::Image render (juce::Component& c)
    {
        return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    }

    juce::File saveForInspection (const juce::Image& image, const juce::String& fileName)
    {
        auto file = brennic::test::inspectionFile (fileName);
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;

        if (out.openedOk())
            png.writeImageToStream (image, out);

        return file;
    }

    double brightestTenth (const juce::Image& image, juce::Rectangle<int> area)
    {
        std::vector<int> values;
        area = area.getIntersection (image.getBounds());

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                values.push_back ((c.getRed() + c.getGreen() + c.getBlue()) / 3);
            }

        if (values.empty())
            return 0.0;

        std::sort (values.begin(), values.end(), std::greater<>());
        const auto count = std::max<size_t> (1, values.size() / 10);
        double sum = 0.0;

        for (size_t i = 0; i < count; ++i)
            sum += values[i];

        return sum / (double) count;
    }

    juce::Array<juce::Component*> findAll (juce::Component& root, const std::function<bool (juce::Component&)>& test)
    {
        juce::Array<juce::Component*> found;

        for (auto* child : root.getChildren())
        {
            if (test (*child))
                found.add (child);

            found.addArray (findAll (*child, test));
        }

        return found;
    }

    juce::StringArray visibleTexts (juce::Component& root)
    {
        juce::StringArray texts;

        // Only into visible children: a hidden section's labels are not on screen.
        for (auto* c : root.getChildren())
        {
            if (! c->isVisible())
                continue;

            if (auto* label = dynamic_cast<juce::Label*> (c))
                texts.add (label->getText());
            else if (auto* button = dynamic_cast<juce::Button*> (c))
                texts.add (button->getButtonText());

            texts.addArray (visibleTexts (*c));
        }

        return texts;
    }
}
