#include "engine/EngineLimits.h"
#include "HostTestBench.h"
#include "host/MidiPortMatcher.h"

using namespace brennic::test;

// MIDI bindings across re-plugging and reboots. ALSA numbers its ports ("client-port") in plug
// and boot order, so a saved number may come back on another controller and a controller under
// another number; the port's name is what stays.

namespace
{
    using Binding = MidiPortMatcher::Binding;
    using Devices = juce::Array<juce::MidiDeviceInfo>;

    juce::MidiDeviceInfo port (const char* name, const char* identifier)   { return { name, identifier }; }
}

TEST (MidiPortMatcher, FindsTheSavedControllerAndNeverAnotherOneUnderItsNumber)
{
    struct Case
    {
        const char* what;
        std::vector<Binding> bindings;
        Devices devices;
        std::vector<int> expected;   // per binding, the index of the port it means, or -1
    };

    const Case cases[] = {
        { "same name and number",
          { { "20-0", "Foot A" } }, { port ("Foot A", "20-0") }, { 0 } },
        { "same name, new number (a reboot)",
          { { "20-0", "Foot A" } }, { port ("Midi Through Port-0", "14-0"), port ("Foot A", "24-0") }, { 1 } },
        { "same number, new name: another controller took the number",
          { { "20-0", "Foot A" } }, { port ("Expression", "20-0") }, { -1 } },
        { "same number, new name, and the controller is back elsewhere",
          { { "20-0", "Foot A" } }, { port ("Expression", "20-0"), port ("Foot A", "28-0") }, { 1 } },
        { "two controllers swapped their numbers",
          { { "20-0", "Foot A" }, { "24-0", "Foot B" } }, { port ("Foot B", "20-0"), port ("Foot A", "24-0") }, { 1, 0 } },
        { "an old file with the identifier only",
          { { "20-0", {} } }, { port ("Foot A", "20-0") }, { 0 } },
        { "an old file with the identifier only, the number gone",
          { { "20-0", {} } }, { port ("Foot A", "24-0") }, { -1 } },
        { "unplugged: nothing to find",
          { { "20-0", "Foot A" } }, {}, { -1 } },
        { "no binding",
          { {} }, { port ("Foot A", "20-0") }, { -1 } },
        { "duplicate names keep their numbers while they hold",
          { { "20-0", "Pedal" }, { "24-0", "Pedal" } }, { port ("Pedal", "24-0"), port ("Pedal", "20-0") }, { 1, 0 } },
        { "duplicate names: one number holds, the other twin takes what is left",
          { { "20-0", "Pedal" }, { "24-0", "Pedal" } }, { port ("Pedal", "24-0"), port ("Pedal", "28-0") }, { 1, 0 } },
        { "duplicate names, stale number: either twin could be the one",
          { { "20-0", "Pedal" } }, { port ("Pedal", "24-0"), port ("Pedal", "28-0") }, { -1 } },
        { "duplicate names, both numbers stale: no guess",
          { { "20-0", "Pedal" }, { "24-0", "Pedal" } }, { port ("Pedal", "28-0"), port ("Pedal", "32-0") }, { -1, -1 } },
        { "two bindings wait for one name, one twin came back: no guess",
          { { "20-0", "Pedal" }, { "24-0", "Pedal" } }, { port ("Pedal", "28-0") }, { -1, -1 } },
        { "a port goes to one binding only",
          { { "20-0", "Foot A" }, { "20-0", "Foot A" } }, { port ("Foot A", "20-0") }, { 0, -1 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (MidiPortMatcher::match (c.bindings, c.devices), c.expected) << c.what;
}

/** The same rules through the host, below the device layer: the settings file holds the
    bindings, the test decides the device list, messages come in with a port's identifier. */
class HostMidiBinding : public HostTestBench
{
protected:
    struct SavedRack { const char* identifier; const char* name; };   // name nullptr: an old file

    /** Two racks (with a plug-in each, not loaded, so they count) bound as given. */
    void writeBindings (const std::array<SavedRack, 2>& saved)
    {
        juce::Array<juce::var> racks;

        for (int r = 0; r < 3; ++r)
        {
            auto* rack = new juce::DynamicObject();
            rack->setProperty ("pluginIdentifier", r < 2 ? fixtureBundle ("BrennicFixturePass").getFullPathName() : juce::String());
            rack->setProperty ("loaded", false);

            if (r < 2)
            {
                rack->setProperty ("midiIdentifier", saved[(size_t) r].identifier);

                if (saved[(size_t) r].name != nullptr)
                    rack->setProperty ("midiPortName", saved[(size_t) r].name);
            }

            racks.add (juce::var (rack));
        }

        auto* document = new juce::DynamicObject();
        document->setProperty ("rackCount", 2);
        document->setProperty ("racks", racks);
        writeSettings (juce::var (document));
    }

    /** Which rack a message from the port would reach, -1 for none. */
    int rackOf (const juce::String& identifier) const
    {
        const auto snapshot = midi().getRoutingSnapshot();

        for (int rack = 0; snapshot != nullptr && rack < brennic::numRacks; ++rack)
            if (snapshot->routesTo (rack, identifier))
                return rack;

        return -1;
    }
};

TEST_F (HostMidiBinding, SavedBindingsReopenTheirControllersAtStart)
{
    struct Case
    {
        const char* what;
        std::array<SavedRack, 2> saved;
        Devices devices;
        std::array<const char*, 2> opened;      // per rack, the port opened for it ("" none)
        std::array<const char*, 2> shown;       // per rack, the selector's text
        std::array<SavedRack, 2> savedAfter;    // the bindings the next save writes
    };

    const char* none = "";
    const auto noPort = juce::String::fromUTF8 (u8"Без MIDI-порта");

    const Case cases[] = {
        { "a reboot gave both controllers new numbers",
          { { { "20-0", "Foot A" }, { "24-0", "Foot B" } } },
          { port ("Foot B", "28-0"), port ("Foot A", "32-0") },
          { "32-0", "28-0" }, { "Foot A", "Foot B" },
          { { { "32-0", "Foot A" }, { "28-0", "Foot B" } } } },
        { "the two controllers swapped their numbers",
          { { { "20-0", "Foot A" }, { "24-0", "Foot B" } } },
          { port ("Foot B", "20-0"), port ("Foot A", "24-0") },
          { "24-0", "20-0" }, { "Foot A", "Foot B" },
          { { { "24-0", "Foot A" }, { "20-0", "Foot B" } } } },
        { "rack 1's number now belongs to another controller, rack 1's controller is away",
          { { { "20-0", "Foot A" }, { "24-0", "Foot B" } } },
          { port ("Expression", "20-0"), port ("Foot B", "24-0") },
          { none, "24-0" }, { nullptr, "Foot B" },
          { { { "20-0", "Foot A" }, { "24-0", "Foot B" } } } },
        { "a file from before names were kept",
          { { { "20-0", nullptr }, { "", nullptr } } },
          { port ("Foot A", "20-0"), port ("Foot B", "24-0") },
          { "20-0", none }, { "Foot A", nullptr },
          { { { "20-0", "Foot A" }, { "", "" } } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        writeBindings (c.saved);
        *midiInputs = c.devices;
        makeHost();
        ASSERT_EQ (racks().getRackCount(), 2);

        juce::StringArray expectedOpen;

        for (int rack = 0; rack < 2; ++rack)
        {
            const juce::String opened (c.opened[(size_t) rack]);
            EXPECT_EQ (midi().getInputOfRack (rack), opened) << "rack " << rack + 1;
            EXPECT_EQ (midiChoices (rack).selectedText(),
                       c.shown[(size_t) rack] != nullptr ? juce::String (c.shown[(size_t) rack]) : noPort) << "rack " << rack + 1;

            if (opened.isNotEmpty())
            {
                EXPECT_EQ (rackOf (opened), rack);
                expectedOpen.add (opened);
            }
        }

        // Only the ports that found their rack are open; any other port reaches no rack.
        expectedOpen.sort (false);
        auto open = midi().getOpenedInputs();
        open.sort (false);
        EXPECT_EQ (open, expectedOpen);

        for (const auto& device : c.devices)
        {
            if (! expectedOpen.contains (device.identifier))
            {
                EXPECT_EQ (rackOf (device.identifier), -1) << device.identifier;
            }
        }

        host->saveSettings (false);
        const auto saved = readSettings();

        for (int rack = 0; rack < 2; ++rack)
        {
            EXPECT_EQ (saved["racks"][rack]["midiIdentifier"].toString(), c.savedAfter[(size_t) rack].identifier) << "rack " << rack + 1;
            EXPECT_EQ (saved["racks"][rack]["midiPortName"].toString(), c.savedAfter[(size_t) rack].name) << "rack " << rack + 1;
        }

        destroyHost();
    }
}

TEST_F (HostMidiBinding, ReplugInTheOtherOrderWhileRunningKeepsEachRackOnItsController)
{
    writeBindings ({ { { "20-0", "Foot A" }, { "24-0", "Foot B" } } });
    *midiInputs = { port ("Foot A", "20-0"), port ("Foot B", "24-0") };
    makeHost();
    ASSERT_EQ (rackOf ("20-0"), 0);
    ASSERT_EQ (rackOf ("24-0"), 1);

    // Both unplugged: the bindings wait, nothing is open.
    midiInputs->clear();
    ASSERT_TRUE (pumpMessagesUntil ([this] { return midi().getOpenedInputs().isEmpty(); }, 2000));
    EXPECT_EQ (rackOf ("20-0"), -1);

    // Foot B comes back first and gets Foot A's old number: it must not drive rack 1.
    midiInputs->add (port ("Foot B", "20-0"));
    ASSERT_TRUE (pumpMessagesUntil ([this] { return midi().getOpenedInputs().contains ("20-0"); }, 2000));
    EXPECT_EQ (rackOf ("20-0"), 1);
    EXPECT_TRUE (midi().getInputOfRack (0).isEmpty());

    // Then Foot A, under a number never seen before.
    midiInputs->add (port ("Foot A", "28-0"));
    ASSERT_TRUE (pumpMessagesUntil ([this] { return midi().getOpenedInputs().contains ("28-0"); }, 2000));
    EXPECT_EQ (rackOf ("28-0"), 0);
    EXPECT_EQ (rackOf ("20-0"), 1);
    EXPECT_EQ (midiChoices (0).selectedText(), "Foot A");
    EXPECT_EQ (midiChoices (1).selectedText(), "Foot B");

    // Choosing a port for a rack keeps its name beside its number.
    host->midiSelectionChanged (0, MainWindowView::firstMidiPortId + midiInputs->indexOf (port ("Foot B", "20-0")));
    const auto saved = readSettings();
    EXPECT_EQ (saved["racks"][0]["midiIdentifier"].toString(), "20-0");
    EXPECT_EQ (saved["racks"][0]["midiPortName"].toString(), "Foot B");
    EXPECT_EQ (saved["racks"][1]["midiIdentifier"].toString(), "");
    EXPECT_EQ (saved["racks"][1]["midiPortName"].toString(), "");
    EXPECT_EQ (rackOf ("20-0"), 0);
    EXPECT_EQ (rackOf ("28-0"), -1);
}
