#include "HostTestBench.h"

#include "host/SettingsCheckpoint.h"
#include "host/SettingsLocation.h"

using namespace brennic::test;

namespace
{
    juce::String text (const char* utf8) { return juce::String::fromUTF8 (utf8); }

    /** Collects the lines written to the application log while it is installed. */
    struct CapturingLogger final : juce::Logger
    {
        CapturingLogger()  { juce::Logger::setCurrentLogger (this); }
        ~CapturingLogger() override { juce::Logger::setCurrentLogger (nullptr); }
        void logMessage (const juce::String& message) override { lines.add (message); }
        juce::StringArray lines;
    };
}

using HostSettings = HostTestBench;

TEST_F (HostSettings, ACorruptFileStartsFromItsBackup)
{
    settingsFile().replaceWithText ("{\"crossfadeMs\": 80, ");
    SettingsCheckpoint::backupFileFor (settingsFile()).replaceWithText (R"({"crossfadeMs": 120, "guitarGainDb": -12.5, "inputMode": 1})");

    makeHost();
    EXPECT_DOUBLE_EQ (settings().getCrossfadeMs(), 120.0);
    EXPECT_FLOAT_EQ (engine().getGuitarGainDb(), -12.5f);
    EXPECT_DOUBLE_EQ (widget<juce::Slider> ("guitarGainSlider").getValue(), -12.5);
    EXPECT_EQ (widget<juce::ComboBox> ("inputModeBox").getSelectedId(), 2);
    EXPECT_EQ (engine().getInputMode(), 1);
}

// Files a lenient or recursive reader would choke on (tens of thousands of nested brackets,
// overlong forms, single quotes) count as corrupt: start-up goes on from the backup, and from
// the defaults when the backup is no better.
TEST_F (HostSettings, HostileFilesAreCorruptAndStartUpFallsBack)
{
    std::string deepArrays = "{\"crossfadeMs\": 80, \"racks\": " + std::string (100000, '[') + std::string (100000, ']') + "}";
    std::string deepObjects;
    for (int i = 0; i < 50000; ++i)
        deepObjects += "{\"a\":";
    deepObjects += "1" + std::string (50000, '}');
    std::string overlong = "{\"crossfadeMs\": 80, \"racks\": ";
    for (int i = 0; i < 50000; ++i)
        overlong += "\xc1\x9b";
    overlong += "}";

    struct Case { const char* name; std::string contents; };
    const Case hostile[] = {
        { "100000 nested arrays",  deepArrays },
        { "50000 nested objects",  deepObjects },
        { "overlong brackets",     overlong },
        { "single quotes",         "{'crossfadeMs': 80}" },
        { "trailing comma",        "{\"crossfadeMs\": 80,}" },
        { "two documents",         "{\"crossfadeMs\": 80} {\"crossfadeMs\": 90}" },
    };

    const auto file = settingsFile();
    const auto backupFile = SettingsCheckpoint::backupFileFor (file);
    file.getParentDirectory().createDirectory();

    for (const auto& c : hostile)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (file.replaceWithData (c.contents.data(), c.contents.size()));
        ASSERT_TRUE (backupFile.replaceWithText (R"({"crossfadeMs": 120})"));
        EXPECT_DOUBLE_EQ ((double) SettingsCheckpoint::load (file)["crossfadeMs"], 120.0);

        ASSERT_TRUE (backupFile.replaceWithData (c.contents.data(), c.contents.size()));
        EXPECT_TRUE (SettingsCheckpoint::load (file).isVoid());
    }

    // The real start-up path: a hostile file of the old version alone, then the deepest main
    // file with a hostile backup, then with a good one.
    const auto legacy = SettingsLocation::getLegacySettingsFile();
    legacy.getParentDirectory().createDirectory();
    ASSERT_TRUE (legacy.replaceWithData (deepObjects.data(), deepObjects.size()));
    file.deleteFile();
    backupFile.deleteFile();
    makeHost();
    EXPECT_DOUBLE_EQ (settings().getCrossfadeMs(), 60.0);
    destroyHost();

    ASSERT_TRUE (file.replaceWithData (deepArrays.data(), deepArrays.size()));
    ASSERT_TRUE (backupFile.replaceWithData (deepObjects.data(), deepObjects.size()));
    makeHost();
    EXPECT_DOUBLE_EQ (settings().getCrossfadeMs(), 60.0);
    destroyHost();

    ASSERT_TRUE (file.replaceWithData (deepArrays.data(), deepArrays.size()));
    ASSERT_TRUE (backupFile.replaceWithText (R"({"crossfadeMs": 120})"));
    makeHost();
    EXPECT_DOUBLE_EQ (settings().getCrossfadeMs(), 120.0);
}

// A control character in saved text (a bank id holding U+0007) is written so that the strict
// reader takes the file back, rather than turning the next start into a corrupt-file start.
TEST (SettingsCheckpointWrites, ControlCharactersSurviveTheRoundTrip)
{
    ScopedTempHome home;
    const auto file = home.getHome().getChildFile ("settings.json");
    auto* object = new juce::DynamicObject();
    const juce::var document (object);
    object->setProperty ("bankId", juce::String::fromUTF8 ("bank\x07\x1b" "1"));

    ASSERT_TRUE (SettingsCheckpoint::writeAtomically (file, document).wasOk());
    EXPECT_EQ (SettingsCheckpoint::read (file)["bankId"].toString(), juce::String::fromUTF8 ("bank\x07\x1b" "1"));
}

TEST_F (HostSettings, TheOldVersionsFileIsReadAndLeftAlone)
{
    const auto legacy = SettingsLocation::getLegacySettingsFile();
    const auto identifier = fixtureBundle ("BrennicFixturePass").getFullPathName();
    legacy.getParentDirectory().createDirectory();
    const auto legacyText = juce::JSON::toString (juce::JSON::parse ("{\"guitarGainDb\": -6, \"diagnosticsExpanded\": true, \"pluginIdentifier\": "
                                                                     + juce::JSON::toString (identifier) + "}"));
    legacy.replaceWithText (legacyText);

    makeHost();
    EXPECT_EQ (racks().getPluginIdentifier (0), identifier);
    EXPECT_TRUE (racks().isLoaded (0));
    EXPECT_DOUBLE_EQ (widget<juce::Slider> ("guitarGainSlider").getValue(), -6.0);

    host->saveSettings (false);
    EXPECT_EQ (legacy.loadFileAsString(), legacyText);

    const auto saved = readSettings();
    EXPECT_EQ (saved["racks"].size(), 3);
    EXPECT_EQ (saved["racks"][0]["pluginIdentifier"].toString(), identifier);
    EXPECT_FALSE ((bool) saved["diagnosticsExpanded"]);
    EXPECT_EQ (saved["racks"][1]["targetId"].toString(), "rack-2");

    // Once the new file exists the old one is no longer read.
    destroyHost();
    legacy.replaceWithText (R"({"guitarGainDb": -30})");
    makeHost();
    EXPECT_DOUBLE_EQ (widget<juce::Slider> ("guitarGainSlider").getValue(), -6.0);
}

TEST_F (HostSettings, AFailedBackupLeavesTheFileAloneAndIsRetried)
{
    options.checkpointIntervalMs = 300.0;
    writeSettingsText (R"({"crossfadeMs": 90})");
    const auto before = settingsFile().loadFileAsString();

    // A folder (not empty) where the backup should go: the backup cannot replace it.
    const auto backup = SettingsCheckpoint::backupFileFor (settingsFile());
    ASSERT_TRUE (backup.createDirectory().wasOk());
    ASSERT_TRUE (backup.getChildFile ("keep").create().wasOk());

    CapturingLogger log;
    makeHost();
    settings().setCrossfadeMs (200.0);
    host->saveSettings (false);

    EXPECT_TRUE (settings().lastSaveFailed());
    EXPECT_EQ (settings().getLastSaveError(), "Could not replace settings checkpoint");
    EXPECT_EQ (settingsFile().loadFileAsString(), before);
    EXPECT_EQ (statusText(), text (u8"Не удалось сохранить настройки Brennic: Could not replace settings checkpoint"));
    EXPECT_EQ (widget<juce::Label> ("statusLabel").findColour (juce::Label::textColourId), BrennicPalette::red);
    EXPECT_TRUE (log.lines.contains ("Settings checkpoint failed: Could not replace settings checkpoint")) << log.lines.joinIntoString ("\n");

    // The checkpoint tries again every period until a write succeeds.
    ASSERT_TRUE (backup.deleteRecursively());
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! settings().lastSaveFailed(); }, 5000));
    EXPECT_TRUE (settings().getLastSaveError().isEmpty());
    EXPECT_DOUBLE_EQ ((double) readSettings()["crossfadeMs"], 200.0);
    EXPECT_DOUBLE_EQ ((double) SettingsCheckpoint::read (backup)["crossfadeMs"], 90.0);
}

TEST (SettingsCheckpointWrites, ReportEachFailureAndLeaveTheTargetAlone)
{
    ScopedTempHome home;
    const auto folder = home.getHome().getChildFile ("checkpoints");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto document = juce::JSON::parse (R"({"a": 1})");

    const auto aFile = folder.getChildFile ("a-file");
    aFile.replaceWithText ("x");
    const auto aFolder = folder.getChildFile ("settings.json");
    ASSERT_TRUE (aFolder.createDirectory().wasOk());
    ASSERT_TRUE (aFolder.getChildFile ("keep").create().wasOk());

    struct Case { const char* what; juce::File target; juce::var value; juce::String error; };
    const Case cases[] = {
        { "array",              folder.getChildFile ("x.json"),             juce::JSON::parse ("[1]"), "Invalid settings checkpoint" },
        { "number",             folder.getChildFile ("x.json"),             juce::var (3),             "Invalid settings checkpoint" },
        { "folder is a file",   aFile.getChildFile ("settings.json"),       document,                  {} },
        { "target is a folder", aFolder,                                    document,                  "Could not replace settings checkpoint" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto result = SettingsCheckpoint::writeAtomically (c.target, c.value);
        ASSERT_TRUE (result.failed());

        if (c.error.isNotEmpty())
            EXPECT_EQ (result.getErrorMessage(), c.error);
        else
            EXPECT_TRUE (result.getErrorMessage().isNotEmpty());
    }

    EXPECT_EQ (aFile.loadFileAsString(), "x");
    EXPECT_TRUE (aFolder.isDirectory());

    // No temporary file is left behind by a failure.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 2);
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0);

    // And a good write replaces the file with exactly the document's text.
    const auto good = folder.getChildFile ("good.json");
    ASSERT_TRUE (SettingsCheckpoint::writeAtomically (good, document).wasOk());
    EXPECT_EQ (good.loadFileAsString(), juce::JSON::toString (document));
}

TEST_F (HostSettings, AParameterChangeReachesTheFileWithinOnePeriodAndAnIdleHostWritesNothing)
{
    ASSERT_TRUE (ensureDefaultJack());
    writeSettings (juce::JSON::parse ("{\"audioState\": " + juce::JSON::toString (jackDeviceSetup())
                                      + ", \"racks\": [{\"pluginIdentifier\": " + juce::JSON::toString (fixtureBundle ("BrennicFixtureDelay").getFullPathName())
                                      + "}]}"));
    // The checkpoint period is measured on a clock only the test moves; each step lets the
    // timer tick on it twice.
    auto clock = std::make_shared<std::atomic<double>> (0.0);
    options.clockMs = [clock] { return clock->load(); };
    makeHost();
    ASSERT_TRUE (waitForRackLoaded (0, 20000));

    const auto ticksAt = [&] (double ms)
    {
        clock->store (ms);
        const auto ticks = host->getTickCount();
        return pumpMessagesUntil ([&] { return host->getTickCount() >= ticks + 2; }, 5000);
    };

    // A newly loaded slot is written once by the checkpoint; then nothing moves.
    const auto settled = [this]
    {
        for (int slot = 0; slot < 2; ++slot)
            if (racks().getSavedRevision (slot) == 0)
                return false;
        return true;
    };
    clock->store (10000.0);
    ASSERT_TRUE (pumpMessagesUntil (settled, 5000));
    ASSERT_TRUE (ticksAt (10000.0));

    auto writes = settings().getWriteCount();

    for (double ms = 12000.0; ms <= 20000.0; ms += 2000.0)
        ASSERT_TRUE (ticksAt (ms));

    EXPECT_EQ (settings().getWriteCount(), writes) << "an idle host wrote its settings";

    // One knob turn in slot B, just after the checkpoint at 20 s: it reaches the file at the
    // next one, 2 s later, and not before.
    engine().withPluginInstance (0, 1, [] (juce::AudioPluginInstance& p) { p.getParameters()[3]->setValueNotifyingHost (0.125f); });

    const auto savedValue = [this]
    {
        const auto parameters = readSettings()["racks"][0]["pluginParametersB"]["parameters"];
        return parameters.size() > 3 ? (double) parameters[3]["value"] : -1.0;
    };

    ASSERT_TRUE (ticksAt (21999.0));
    EXPECT_GT (std::abs (savedValue() - 0.125), 1.0e-6) << "written before the 2 s period was over";
    clock->store (22000.0);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return std::abs (savedValue() - 0.125) < 1.0e-6; }, 5000));

    // A program change: the plug-in now asks for a full capture, which only happens at the end;
    // the change is written once, not again every period.
    const auto generation = engine().queuePreset (0, 1, 3, {}, false);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return engine().appliedGenerationOf (0, 1) >= generation; }, 5000));
    clock->store (24000.0);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return (bool) readSettings()["racks"][0]["pluginParametersB"]["fullStatePending"]; }, 5000));
    ASSERT_TRUE (ticksAt (24000.0));

    writes = settings().getWriteCount();

    for (double ms = 26000.0; ms <= 34000.0; ms += 2000.0)
        ASSERT_TRUE (ticksAt (ms));

    EXPECT_EQ (settings().getWriteCount(), writes) << "the same settings were written again and again";
}

TEST_F (HostSettings, ClosingCapturesEveryPluginsStateIntoTheFile)
{
    ASSERT_TRUE (ensureDefaultJack());
    writeSettings (juce::JSON::parse ("{\"audioState\": " + juce::JSON::toString (jackDeviceSetup())
                                      + ", \"racks\": [{\"pluginIdentifier\": " + juce::JSON::toString (fixtureBundle ("BrennicFixtureDelay").getFullPathName())
                                      + "}]}"));
    makeHost();
    ASSERT_TRUE (waitForRackLoaded (0, 20000));

    // The current program is state only the plug-in's own blob carries.
    const auto generation = engine().queuePreset (0, 0, 6, {}, false);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return engine().appliedGenerationOf (0, 0) == generation; }, 5000));
    const auto initial = racks().getSlotState (0);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return slotState (0, 0).toBase64Encoding() != initial; }, 5000));
    const auto expected = slotState (0, 0);

    destroyHost();
    juce::MemoryBlock saved;
    ASSERT_TRUE (saved.fromBase64Encoding (readSettings()["racks"][0]["pluginStateA"].toString()));
    EXPECT_EQ (saved, expected);
}
