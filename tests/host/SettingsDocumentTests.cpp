/*
 * Pins SettingsDocument's JSON form: toVar writes a fixed set of keys in a fixed order, and
 * readFrom brings them back. On reading it clamps numbers to their ranges, uses defaults for
 * missing or malformed values, merges partial preset gains into what is there and reads older
 * single-rack files. readFrom works on an existing document, so values the JSON does not name keep
 * what the document held, which several tests show by setting a field first. The helpers turn JSON
 * text into a var and build a document with every written field given a value.
 */
#include "host/SettingsDocument.h"

#include <gtest/gtest.h>

namespace
{
    juce::var parse (const char* json)
    {
        auto value = juce::JSON::parse (juce::String::fromUTF8 (json));
        // A non-fatal check, so a malformed test string is reported but the test still runs with
        // the var it got.
        EXPECT_NE (value.getDynamicObject(), nullptr) << json;
        return value;
    }

    SettingsDocument read (const char* json)
    {
        SettingsDocument document;
        document.readFrom (parse (json));
        return document;
    }

    juce::StringArray keysOf (const juce::var& object)
    {
        juce::StringArray keys;

        // Names come in the order the DynamicObject stores them, which the key-order test relies
        // on; a var that is not an object gives no keys.
        if (auto* o = object.getDynamicObject())
            for (const auto& property : o->getProperties())
                keys.add (property.name.toString());

        return keys;
    }

    SettingsDocument fullDocument()
    {
        // The values include Cyrillic paths and names and CRLF line ends in audioState, so the
        // text round trip shows that escaping keeps them.
        SettingsDocument d;
        d.guitarGainDb = -7.5;
        // Inserted out of alphabetical order; the written list must still start with /a.vst3.
        d.presetGainsDb["/b.vst3"].fill (1.5f);
        d.presetGainsDb["/a.vst3"].fill (-3.0f);
        d.inputMode = 2;
        d.muteInactiveRacks = false;
        d.preserveTails = false;
        d.maximumTailSeconds = 4.25;
        d.crossfadeMs = 120.0;
        d.bankCrossfadeMs = 12.0;
        d.interfaceScale = 0.85;
        d.pluginFolders = { "/opt/vst3", juce::String::fromUTF8 (u8"/home/гитара/vst") };
        d.audioState = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<DEVICESETUP deviceType=\"JACK\"/>\r\n";
        d.rackCount = 2;
        d.racks[0].pluginIdentifier = "/a.vst3";
        d.racks[0].midiIdentifier = "midi-1";
        d.racks[0].midiPortName = juce::String::fromUTF8 (u8"Педаль MIDI 1");
        d.racks[0].pluginStates = { "12.abc", "13.def" };
        // Only slot A gets a parameter snapshot; slot B must read back void.
        d.racks[0].pluginParameters[0] = juce::JSON::parse (R"({"schema": 1, "pluginIdentifier": "/a.vst3", "revision": 4})");
        d.racks[0].loaded = true;
        d.racks[1].pluginIdentifier = "/b.vst3";
        // An explicit false for a rack that names a plug-in, which readFrom would otherwise read
        // as loaded.
        d.racks[1].loaded = false;
        d.panicController = 64;
        d.tunerController = 0;
        d.tunerReferenceHz = 432.0;
        d.tempoBpm = 93.5;
        d.tapTempoCc = 64;
        d.midiClockPort = juce::String::fromUTF8 (u8"Драм-машина");
        d.pluginIsolation = false;
        return d;
    }
}

TEST (SettingsDocument, WritesEveryKeyInOrderAndReadsItBack)
{
    const auto written = fullDocument().toVar();

    // diagnosticsExpanded is among the written keys, and it comes out false below.
    EXPECT_EQ (keysOf (written), juce::StringArray ({ "guitarGainDb", "presetGains", "inputMode", "muteInactiveRacks",
                                                      "preserveTails", "maximumTailSeconds", "crossfadeMs", "bankCrossfadeMs",
                                                      "interfaceScale", "pluginFolders", "diagnosticsExpanded", "audioState",
                                                      "rackCount", "racks", "panicController", "tunerController",
                                                      "tunerReferenceHz", "tempoBpm", "tapTempoCc", "midiClockPort",
                                                      "pluginIsolation" }));

    // Three racks always, each with its keys in order; preset gains by ascending identifier.
    ASSERT_EQ (written["racks"].size(), 3);
    // Rack 3 is written with all its keys even though rackCount is 2 and nothing was set on it.
    EXPECT_EQ (keysOf (written["racks"][2]), juce::StringArray ({ "targetId", "pluginIdentifier", "midiIdentifier", "midiPortName",
                                                                  "pluginStateA",
                                                                  "pluginStateB", "pluginParametersA", "pluginParametersB", "loaded" }));
    // targetId counts racks from 1.
    EXPECT_EQ (written["racks"][2]["targetId"].toString(), "rack-3");
    EXPECT_EQ (written["presetGains"][0]["pluginIdentifier"].toString(), "/a.vst3");
    // One gain per program, 128 of them.
    EXPECT_EQ (written["presetGains"][0]["gainsDb"].size(), 128);
    EXPECT_FALSE ((bool) written["diagnosticsExpanded"]);

    // Through the text form, as the file holds it.
    SettingsDocument back;
    back.readFrom (juce::JSON::parse (juce::JSON::toString (written)));
    const auto original = fullDocument();

    EXPECT_DOUBLE_EQ (back.guitarGainDb, original.guitarGainDb);
    EXPECT_EQ (back.presetGainsDb, original.presetGainsDb);
    EXPECT_EQ (back.inputMode, 2);
    EXPECT_FALSE (back.muteInactiveRacks);
    EXPECT_FALSE (back.preserveTails);
    EXPECT_DOUBLE_EQ (back.maximumTailSeconds, 4.25);
    EXPECT_DOUBLE_EQ (back.crossfadeMs, 120.0);
    EXPECT_DOUBLE_EQ (back.bankCrossfadeMs, 12.0);
    EXPECT_DOUBLE_EQ (back.interfaceScale, 0.85);
    EXPECT_EQ (back.pluginFolders, original.pluginFolders);
    EXPECT_EQ (back.audioState, original.audioState);
    EXPECT_EQ (back.rackCount, 2);
    EXPECT_EQ (back.panicController, 64);
    EXPECT_EQ (back.tunerController, 0);
    EXPECT_DOUBLE_EQ (back.tunerReferenceHz, 432.0);
    EXPECT_DOUBLE_EQ (back.tempoBpm, 93.5);
    EXPECT_EQ (back.tapTempoCc, 64);
    EXPECT_EQ (back.midiClockPort, original.midiClockPort);
    EXPECT_FALSE (back.pluginIsolation);

    // Rack 2, never set, must also come back with empty fields and a void snapshot.
    for (size_t r = 0; r < 3; ++r)
    {
        SCOPED_TRACE (r);
        EXPECT_EQ (back.racks[r].pluginIdentifier, original.racks[r].pluginIdentifier);
        EXPECT_EQ (back.racks[r].midiIdentifier, original.racks[r].midiIdentifier);
        EXPECT_EQ (back.racks[r].midiPortName, original.racks[r].midiPortName);
        EXPECT_EQ (back.racks[r].pluginStates, original.racks[r].pluginStates);
        EXPECT_EQ (juce::JSON::toString (back.racks[r].pluginParameters[0]), juce::JSON::toString (original.racks[r].pluginParameters[0]));
        EXPECT_TRUE (back.racks[r].pluginParameters[1].isVoid());
        EXPECT_EQ (back.racks[r].loaded, original.racks[r].loaded);
    }
}

TEST (SettingsDocument, ClampsAndDefaults)
{
    struct Case
    {
        const char* json;
        std::function<void (const SettingsDocument&)> check;
    };

    // Ranges the cases show: gain -60 to 6 dB, crossfade 10 to 500 ms with 60 by default, bank
    // crossfade from 2, scale 0.85 to 1.15, tail 0.5 to 10 s, input mode 0 to 2, tuner reference
    // from 430 Hz, and tempo 20 to 300 BPM. Controllers above 127, fractional or not numbers read
    // as -1. 1e999 gives 0 dB and 440 Hz rather than a bound, while 1e300 clamps input mode to 2.
    const Case cases[] = {
        { R"({"guitarGainDb": 12})",           [] (auto& d) { EXPECT_DOUBLE_EQ (d.guitarGainDb, 6.0); } },
        { R"({"guitarGainDb": -80})",          [] (auto& d) { EXPECT_DOUBLE_EQ (d.guitarGainDb, -60.0); } },
        { R"({"guitarGainDb": 1e999})",        [] (auto& d) { EXPECT_DOUBLE_EQ (d.guitarGainDb, 0.0); } },
        { R"({"crossfadeMs": 5})",             [] (auto& d) { EXPECT_DOUBLE_EQ (d.crossfadeMs, 10.0); } },
        { R"({"crossfadeMs": 900})",           [] (auto& d) { EXPECT_DOUBLE_EQ (d.crossfadeMs, 500.0); } },
        { R"({})",                             [] (auto& d) { EXPECT_DOUBLE_EQ (d.crossfadeMs, 60.0); } },
        { R"({"bankCrossfadeMs": 1})",         [] (auto& d) { EXPECT_DOUBLE_EQ (d.bankCrossfadeMs, 2.0); } },
        { R"({"interfaceScale": 2})",          [] (auto& d) { EXPECT_DOUBLE_EQ (d.interfaceScale, 1.15); } },
        { R"({"interfaceScale": 0.5})",        [] (auto& d) { EXPECT_DOUBLE_EQ (d.interfaceScale, 0.85); } },
        { R"({"maximumTailSeconds": 60})",     [] (auto& d) { EXPECT_DOUBLE_EQ (d.maximumTailSeconds, 10.0); } },
        { R"({"maximumTailSeconds": 0})",      [] (auto& d) { EXPECT_DOUBLE_EQ (d.maximumTailSeconds, 0.5); } },
        { R"({"inputMode": 7})",               [] (auto& d) { EXPECT_EQ (d.inputMode, 2); } },
        { R"({"panicController": 128, "tunerController": 12.5})", [] (auto& d) { EXPECT_EQ (d.panicController, -1); EXPECT_EQ (d.tunerController, -1); } },
        { R"({"panicController": 127, "tunerController": "x"})",   [] (auto& d) { EXPECT_EQ (d.panicController, 127); EXPECT_EQ (d.tunerController, -1); } },
        { R"({"tunerReferenceHz": 400})",      [] (auto& d) { EXPECT_DOUBLE_EQ (d.tunerReferenceHz, 430.0); } },
        { R"({"tunerReferenceHz": 1e999})",    [] (auto& d) { EXPECT_DOUBLE_EQ (d.tunerReferenceHz, 440.0); } },
        { R"({"inputMode": -4})",              [] (auto& d) { EXPECT_EQ (d.inputMode, 0); } },
        { R"({"inputMode": 1e300})",           [] (auto& d) { EXPECT_EQ (d.inputMode, 2); } },
        { R"({"rackCount": 7, "racks": [{"pluginIdentifier": "a"}, {"pluginIdentifier": "b"}, {"pluginIdentifier": "c"}]})",
                                               [] (auto& d) { EXPECT_EQ (d.rackCount, 3); } },
        { R"({"rackCount": 3, "racks": [{"pluginIdentifier": "a"}, {}, {}]})",
                                               [] (auto& d) { EXPECT_EQ (d.rackCount, 1); } },
        { R"({"rackCount": 3, "racks": [{}, {"pluginIdentifier": "b"}, {}]})",
                                               [] (auto& d) { EXPECT_EQ (d.rackCount, 2); } },
        { R"({"rackCount": 0})",               [] (auto& d) { EXPECT_EQ (d.rackCount, 1); } },
        { R"({})",                             [] (auto& d) { EXPECT_TRUE (d.muteInactiveRacks); EXPECT_TRUE (d.preserveTails);
                                                              // Without racks the count is 1. With racks given,
                                                              // rackCount is cut back to the last rack that names
                                                              // a plug-in: 3 with only the first named reads 1, 3
                                                              // with the second named reads 2, and 7 with all
                                                              // three named reads 3.
                                                              EXPECT_DOUBLE_EQ (d.maximumTailSeconds, 3.0); EXPECT_EQ (d.rackCount, 1); } },
        // A rack's "loaded" defaults to whether it names a plug-in.
        { R"({"racks": [{"pluginIdentifier": "a"}, {"pluginIdentifier": "b", "loaded": false}]})",
                                               [] (auto& d) { EXPECT_TRUE (d.racks[0].loaded); EXPECT_FALSE (d.racks[1].loaded); } },
        // An element that is not an object leaves its rack as it was.
        { R"({"racks": [7, {"pluginIdentifier": "b"}]})",
                                               [] (auto& d) { EXPECT_EQ (d.racks[0].pluginIdentifier, "kept"); EXPECT_EQ (d.racks[1].pluginIdentifier, "b"); } },
        // The tempo and its MIDI sources: clamped, and none when missing.
        { R"({"tempoBpm": 500, "tapTempoCc": 300})", [] (auto& d) { EXPECT_DOUBLE_EQ (d.tempoBpm, 300.0); EXPECT_EQ (d.tapTempoCc, 127); } },
        { R"({"tempoBpm": 3, "tapTempoCc": -9})",    [] (auto& d) { EXPECT_DOUBLE_EQ (d.tempoBpm, 20.0); EXPECT_EQ (d.tapTempoCc, -1); } },
        { R"({"tempoBpm": null})",            [] (auto& d) { EXPECT_DOUBLE_EQ (d.tempoBpm, 120.0); EXPECT_EQ (d.tapTempoCc, -1);
                                                              // tapTempoCc above 127 clamps to 127 but below 0
                                                              // means none, unlike panicController, where 128
                                                              // already reads as none.
                                                              EXPECT_EQ (d.midiClockPort, ""); } },
        // Plug-in isolation is on unless the file turns it off; files older than it mean on.
        { R"({})",                             [] (auto& d) { EXPECT_TRUE (d.pluginIsolation); } },
        { R"({"pluginIsolation": false})",     [] (auto& d) { EXPECT_FALSE (d.pluginIsolation); } },
        { R"({"pluginIsolation": true})",      [] (auto& d) { EXPECT_TRUE (d.pluginIsolation); } },
        // "diagnosticsExpanded" is not read, and written false.
        { R"({"diagnosticsExpanded": true})",  [] (auto& d) { EXPECT_FALSE ((bool) d.toVar()["diagnosticsExpanded"]); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        SettingsDocument document;
        // A value the JSON does not touch, so the non-object rack case can show rack 0 left as it
        // was.
        document.racks[0].pluginIdentifier = "kept";
        document.readFrom (parse (c.json));
        c.check (document);
    }
}

TEST (SettingsDocument, PartialPresetGainsTouchOnlyTheirPrograms)
{
    SettingsDocument document;
    document.presetGainsDb["/p.vst3"].fill (2.0f);

    document.readFrom (parse (R"({"presetGains": [
        {"pluginIdentifier": "/p.vst3", "gainsDb": [1, 2, 3, 4, 5, 6, 7, 40, -40, "x"]},
        {"pluginIdentifier": "/new.vst3", "gainsDb": [-1]},
        {"pluginIdentifier": "/ignored.vst3", "gainsDb": 3},
        "not an object"]})"));

    const auto& p = document.presetGainsDb.at ("/p.vst3");
    // Gains clamp to -18..6 dB: 7 and 40 read 6, -40 reads -18, and the string reads 0. Programs
    // past the ten given keep the 2.0 they held before.
    const float expected[] = { 1, 2, 3, 4, 5, 6, 6, 6, -18, 0 };

    for (size_t k = 0; k < 10; ++k)
        EXPECT_FLOAT_EQ (p[k], expected[k]) << "program " << k + 1;

    for (size_t k = 10; k < 128; ++k)
        EXPECT_FLOAT_EQ (p[k], 2.0f) << "program " << k + 1;

    const auto& created = document.presetGainsDb.at ("/new.vst3");
    // A plug-in not yet in the map is created, with its missing programs at 0.
    EXPECT_FLOAT_EQ (created[0], -1.0f);
    EXPECT_FLOAT_EQ (created[1], 0.0f);
    // An entry whose gainsDb is not an array adds nothing; the bare string element is skipped too.
    EXPECT_EQ (document.presetGainsDb.count ("/ignored.vst3"), 0u);
}

TEST (SettingsDocument, PluginFoldersAreTrimmedWithoutRepeats)
{
    const auto document = read (R"({"pluginFolders": ["  /Users/me/VST3 ", "/users/ME/vst3", "", "   ", "/opt/vst3"]})");
    // Paths are trimmed and blank ones dropped. A path equal to an earlier one when case is
    // ignored is also dropped, and the first one's spelling is kept.
    EXPECT_EQ (document.pluginFolders, juce::StringArray ({ "/Users/me/VST3", "/opt/vst3" }));
}

TEST (SettingsDocument, SingleRackFilesOfTheOldVersion)
{
    // No "racks": the top-level plug-in is rack 1, loaded when named; states are not read.
    const auto old = read (R"({"pluginIdentifier": "/old.vst3", "pluginStateA": "1.x", "rackCount": 3})");
    EXPECT_EQ (old.racks[0].pluginIdentifier, "/old.vst3");
    EXPECT_TRUE (old.racks[0].loaded);
    EXPECT_TRUE (old.racks[0].pluginStates[0].isEmpty());
    // rackCount 3 reads as 1, since only rack 1 names a plug-in.
    EXPECT_EQ (old.rackCount, 1);

    const auto notArray = read (R"({"racks": {"pluginIdentifier": "/x.vst3"}, "pluginIdentifier": ""})");
    // A racks value that is an object rather than an array falls back to the top-level identifier,
    // here empty, so rack 1 is empty and not loaded.
    EXPECT_TRUE (notArray.racks[0].pluginIdentifier.isEmpty());
    EXPECT_FALSE (notArray.racks[0].loaded);

    // An empty list changes nothing.
    SettingsDocument document;
    document.racks[0].pluginIdentifier = "/kept.vst3";
    document.readFrom (parse (R"({"racks": [], "pluginIdentifier": "/other.vst3"})"));
    // An empty racks array still counts as racks being present, so the top-level identifier is not
    // read.
    EXPECT_EQ (document.racks[0].pluginIdentifier, "/kept.vst3");
}

TEST (SettingsDocument, NonObjectsChangeNothing)
{
    for (const auto& value : { juce::var(), juce::JSON::parse ("[1, 2]"), juce::var (3) })
    {
        SettingsDocument document;
        document.crossfadeMs = 77.0;
        // A void, an array and a number each have no effect: crossfadeMs keeps 77 and rackCount
        // its default of 1.
        document.readFrom (value);
        EXPECT_DOUBLE_EQ (document.crossfadeMs, 77.0);
        EXPECT_EQ (document.rackCount, 1);
    }
}
