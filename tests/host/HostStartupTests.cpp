#include "CountingVst3Format.h"
#include "HostTestBench.h"

#include "scanning/PluginCache.h"

#include <unistd.h>

using namespace brennic::test;

namespace
{
    juce::String text (const char* utf8) { return juce::String::fromUTF8 (utf8); }

    juce::var rackEntry (const juce::String& bundle, bool loaded = true)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("pluginIdentifier", bundle.isEmpty() ? juce::String() : HostTestBench::fixtureDescription (bundle).fileOrIdentifier);
        entry->setProperty ("loaded", loaded);
        return juce::var (entry);
    }

    juce::var settingsWith (const juce::String& audioState, juce::Array<juce::var> racks)
    {
        auto* root = new juce::DynamicObject();

        if (audioState.isNotEmpty())
            root->setProperty ("audioState", audioState);

        root->setProperty ("rackCount", racks.size());
        root->setProperty ("racks", racks);
        // The start-up's order is watched through the counting format, which sees the plug-ins
        // created in Brennic's process; racks in processes of their own are loaded through the
        // same sequence (HostRackIsolationTests).
        root->setProperty ("pluginIsolation", false);
        return juce::var (root);
    }

    /** A JACK server name of this process. Short: JACK's clients crash on long server names. */
    std::string privateServerName (char purpose)
    {
        return "bh" + std::string (1, purpose) + std::to_string (::getpid());
    }
}

/** Start-up with a format that reports every instance request, so the tests can see what was
    loading at that moment. */
class HostStartup : public HostTestBench
{
protected:
    void SetUp() override
    {
        HostTestBench::SetUp();
        options.addPluginFormats = [this] (juce::AudioPluginFormatManager& formats)
        {
            format = new CountingVst3Format();
            format->onRequest = [this] (int n) { onRequest (n); };
            formats.addFormat (format);
        };
    }

    struct Request
    {
        juce::String file;
        std::array<bool, 3> loading {};
        bool audioReady = false, deviceOpen = false;
        int restoreAttempts = 0;
        double engineRate = 0.0;
    };

    void onRequest (int)
    {
        Request r;
        r.file = format->requestedFiles[format->requestedFiles.size() - 1];

        for (int rack = 0; rack < brennic::numRacks; ++rack)
            r.loading[(size_t) rack] = racks().isLoading (rack);

        r.audioReady = audio().isReady();
        r.deviceOpen = host->isAudioDeviceOpen();
        r.restoreAttempts = audio().getRestoreAttempts();
        r.engineRate = engine().getSampleRate();
        requests.push_back (r);
    }

    /** The host's delayed calls (the audio restore attempts) are held here with the delay they
        asked for, and run when the test says. */
    void holdDelayedCalls()
    {
        options.callAfterDelay = [this] (int delayMs, std::function<void()> call)
        {
            delays.push_back (delayMs);
            heldCalls.push_back (std::move (call));
        };
    }

    /** Waits for the next held call and runs it. */
    bool runNextDelayedCall()
    {
        if (! pumpMessagesUntil ([this] { return ! heldCalls.empty(); }, 5000))
            return false;

        auto call = std::move (heldCalls.front());
        heldCalls.erase (heldCalls.begin());
        call();
        return true;
    }

    CountingVst3Format* format = nullptr;
    std::vector<Request> requests;
    std::vector<int> delays;
    std::vector<std::function<void()>> heldCalls;
};

TEST_F (HostStartup, RestoresTheSavedDeviceThenLoadsTheSavedRack)
{
    ASSERT_TRUE (ensureDefaultJack());
    writeSettings (settingsWith (jackDeviceSetup(), { rackEntry ("BrennicFixtureDelay") }));

    makeHost();
    EXPECT_EQ (statusText(), text (u8"Запуск Brennic..."));
    EXPECT_FALSE (host->isAudioDeviceOpen());

    ASSERT_TRUE (pumpMessagesUntil ([this] { return startup().isDeferredStartupDone(); }, 2000));
    EXPECT_EQ (statusText(), text (u8"Восстановление настроек звука..."));

    ASSERT_TRUE (waitForRackLoaded (0));
    ASSERT_TRUE (host->isAudioDeviceOpen());
    EXPECT_EQ (audio().getDeviceManager().getCurrentAudioDeviceType(), "JACK");
    EXPECT_EQ (audio().getRestoreAttempts(), 0);

    // The plug-in was made for the open device.
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_TRUE (requests[0].deviceOpen);
    EXPECT_DOUBLE_EQ (requests[0].engineRate, 48000.0);

    // The restored set-up is saved again as the device manager describes it.
    ASSERT_TRUE (pumpMessagesUntil ([this] { return readSettings()["audioState"].toString().contains ("deviceType=\"JACK\""); }, 3000));
    EXPECT_TRUE (settings().getAudioState().startsWith ("<?xml"));
}

TEST_F (HostStartup, RetriesEvery750MsUntilTheInterfaceAppears)
{
    JackDummyServer server (privateServerName ('r'));
    ScopedJackServerName useServer (server.getServerName());
    writeSettings (settingsWith (jackDeviceSetup(), {}));
    holdDelayedCalls();

    makeHost();

    for (int attempt = 1; attempt <= 2; ++attempt)
    {
        ASSERT_TRUE (runNextDelayedCall());
        EXPECT_EQ (audio().getRestoreAttempts(), attempt);
        EXPECT_EQ (statusText(), text (u8"Аудиоинтерфейс ещё не готов. Повторяю подключение..."));
        EXPECT_EQ (widget<juce::Label> ("statusLabel").findColour (juce::Label::textColourId), BrennicPalette::amber);
    }

    EXPECT_TRUE (audio().isReady());

    // The interface is switched on during the retries.
    ASSERT_TRUE (server.start());
    ASSERT_TRUE (runNextDelayedCall());
    EXPECT_TRUE (host->isAudioDeviceOpen());
    EXPECT_EQ (audio().getRestoreAttempts(), 0);
    EXPECT_TRUE (heldCalls.empty());

    // The first attempt, then two retries 750 ms after the failed ones.
    ASSERT_EQ (delays.size(), 3u);
    EXPECT_EQ (delays[1], 750);
    EXPECT_EQ (delays[2], 750);

    pumpMessagesFor (300);
    EXPECT_TRUE (statusText() == text (u8"Настройки звука восстановлены") || statusText() == text (u8"Аудиовход и выход готовы")) << statusText();
    EXPECT_EQ (widget<juce::Label> ("statusLabel").findColour (juce::Label::textColourId), BrennicPalette::green);
}

TEST_F (HostStartup, GivesUpAfterFiveAttempts)
{
    ScopedJackServerName useServer (privateServerName ('a'));
    writeSettings (settingsWith (jackDeviceSetup(), {}));
    holdDelayedCalls();

    makeHost();

    for (int attempt = 1; attempt <= 5; ++attempt)
    {
        ASSERT_TRUE (runNextDelayedCall()) << attempt;
        EXPECT_EQ (audio().getRestoreAttempts(), attempt);

        if (attempt < 5)
        {
            EXPECT_EQ (statusText(), text (u8"Аудиоинтерфейс ещё не готов. Повторяю подключение...")) << attempt;
        }
    }

    EXPECT_EQ (statusText(), text (u8"Аудиоинтерфейс не найден. Откройте настройки звука"));
    EXPECT_EQ (widget<juce::Label> ("statusLabel").findColour (juce::Label::textColourId), BrennicPalette::red);

    // Four retries, each 750 ms after a failure, and no sixth attempt.
    ASSERT_EQ (delays.size(), 5u);

    for (size_t i = 1; i < delays.size(); ++i)
        EXPECT_EQ (delays[i], 750) << i;

    EXPECT_TRUE (heldCalls.empty());
    EXPECT_EQ (audio().getRestoreAttempts(), 5);
    EXPECT_FALSE (host->isAudioDeviceOpen());
}

TEST_F (HostStartup, WithoutASavedSetUpTheDeviceStaysClosedAndRacksLoad)
{
    writeSettings (settingsWith ({}, { rackEntry ("BrennicFixturePass") }));

    makeHost();
    ASSERT_TRUE (waitForRackLoaded (0));
    EXPECT_TRUE (audio().isReady());
    EXPECT_FALSE (host->isAudioDeviceOpen());
    EXPECT_EQ (audio().getRestoreAttempts(), 0);
    EXPECT_EQ (statusText(), text (u8"Плагин загружен. Выберите аудиовход и выход"));

    EXPECT_TRUE (pumpMessagesUntil ([this] { return widget<juce::Label> ("pluginHintLabel").getText() == text (u8"Настройте аудио"); }, 2000))
        << widget<juce::Label> ("pluginHintLabel").getText();
    EXPECT_TRUE (readSettings()["audioState"].toString().isEmpty());
}

// A saved set-up no parser can take (nested far deeper than any device state, which crashes a
// recursive parser) counts as one that does not parse: the default device is tried and the
// saved rack loads as usual.
TEST_F (HostStartup, ASavedSetUpNested50000DeepIsTreatedAsUnreadable)
{
    ASSERT_TRUE (ensureDefaultJack());
    const auto hostile = "<DEVICESETUP deviceType=\"JACK\">" + juce::String::repeatedString ("<a>", 50000)
                         + juce::String::repeatedString ("</a>", 50000) + "</DEVICESETUP>";
    writeSettings (settingsWith (hostile, { rackEntry ("BrennicFixturePass") }));

    makeHost();
    ASSERT_TRUE (pumpMessagesUntil ([this] { return startup().isDeferredStartupDone(); }, 2000));
    ASSERT_TRUE (waitForRackLoaded (0));
}

TEST_F (HostStartup, TheStatusAsksForADeviceWhenNoneIsSaved)
{
    makeHost();
    ASSERT_TRUE (pumpMessagesUntil ([this] { return startup().isDeferredStartupDone(); }, 2000));
    EXPECT_EQ (statusText(), text (u8"Выберите вход и выход в настройках звука"));
    EXPECT_EQ (widget<juce::Label> ("statusLabel").findColour (juce::Label::textColourId), BrennicPalette::amber);
}

TEST_F (HostStartup, RacksWaitForTheAudioSetUp)
{
    // The plug-in list is there at the first tick; the saved interface never appears. The racks
    // load once the restore has given up, without a device.
    ScopedJackServerName useServer (privateServerName ('g'));
    writeSettings (settingsWith (jackDeviceSetup(), { rackEntry ("BrennicFixturePass") }));

    makeHost();
    ASSERT_TRUE (waitForRackLoaded (0, 10000));
    ASSERT_FALSE (requests.empty());
    EXPECT_TRUE (requests[0].audioReady);
    EXPECT_EQ (requests[0].restoreAttempts, 5) << "a rack began loading before the audio set-up was dealt with";
    EXPECT_FALSE (requests[0].deviceOpen);
    EXPECT_DOUBLE_EQ (requests[0].engineRate, 0.0);
}

TEST_F (HostStartup, RacksWaitForTheFirstScanWhenThereIsNoCache)
{
    // A folder with one real effect to scan, and no cache.
    const auto folder = home->getHome().getChildFile ("scan-here");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto bundle = folder.getChildFile ("BrennicFixturePass.vst3");
    ASSERT_TRUE (fixtureBundle ("BrennicFixturePass").copyDirectoryTo (bundle));
    PluginCache::getCacheFile (settingsFile()).deleteFile();
    options.scanner.defaultSearchPath = juce::FileSearchPath (folder.getFullPathName());

    auto settings = settingsWith ({}, { rackEntry ({}) });
    settings["racks"][0].getDynamicObject()->setProperty ("pluginIdentifier", bundle.getFullPathName());
    settings["racks"][0].getDynamicObject()->setProperty ("loaded", true);
    writeSettings (settings);

    makeHost();
    ASSERT_TRUE (pumpMessagesUntil ([this] { return startup().isDeferredStartupDone(); }, 2000));
    EXPECT_TRUE (host->scanInProgress());
    EXPECT_TRUE (audio().isReady());
    EXPECT_TRUE (requests.empty());

    ASSERT_TRUE (waitForRackLoaded (0, 60000));
    EXPECT_TRUE (host->startupPluginListReady());
    EXPECT_EQ (requests.size(), 2u);
}

// A plug-in folder holding a link to the root of its file system (a Wine prefix's dosdevices/z:)
// and a link to its own parent. The root here is a tree of the test's own, with the prefix deep
// inside it, so the search meets the same loops as on a performer's machine and nothing else.
// With the list in the cache the saved rack loads as usual, without any search; without a cache
// the search runs off the window, ends although every link leads back into the tree, and the
// rack follows the scan. The window's timer keeps ticking either way.
TEST_F (HostStartup, AFolderLinkingToTheRootHoldsNeitherTheWindowNorTheSavedRack)
{
    const auto root = home->getHome().getChildFile ("machine-root");
    const auto folder = root.getChildFile ("home/performer/.wine");
    const auto bundle = folder.getChildFile ("drive_c/VST3/BrennicFixturePass.vst3");
    ASSERT_TRUE (bundle.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (fixtureBundle ("BrennicFixturePass").copyDirectoryTo (bundle));
    ASSERT_TRUE (root.getChildFile ("usr/lib/vst3").createDirectory().wasOk());
    ASSERT_TRUE (folder.getChildFile ("dosdevices").createDirectory().wasOk());
    ASSERT_EQ (symlink (root.getFullPathName().toRawUTF8(), folder.getChildFile ("dosdevices/z:").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (symlink ("..", folder.getChildFile ("drive_c/loop").getFullPathName().toRawUTF8()), 0);

    options.scanner.defaultSearchPath = juce::FileSearchPath (folder.getFullPathName());

    struct Case { const char* name; bool cached; };

    for (const auto& c : { Case { "the list in the cache", true }, Case { "the first scan", false } })
    {
        SCOPED_TRACE (c.name);
        const auto identifier = c.cached ? fixtureDescription ("BrennicFixturePass").fileOrIdentifier : bundle.getFullPathName();

        if (c.cached)
            writePluginCache();
        else
            PluginCache::getCacheFile (settingsFile()).deleteFile();

        auto settings = settingsWith ({}, { rackEntry ({}) });
        settings["racks"][0].getDynamicObject()->setProperty ("pluginIdentifier", identifier);
        settings["racks"][0].getDynamicObject()->setProperty ("loaded", true);
        writeSettings (settings);

        struct Ticker final : juce::Timer
        {
            void timerCallback() override { ticks.push_back (juce::Time::getMillisecondCounterHiRes()); }
            std::vector<double> ticks;
        } ticker;

        ticker.startTimer (10);
        makeHost();
        const auto built = juce::Time::getMillisecondCounterHiRes();
        ASSERT_TRUE (pumpMessagesUntil ([this] { return startup().isDeferredStartupDone(); }, 2000));
        EXPECT_EQ (host->scanInProgress(), ! c.cached);

        ASSERT_TRUE (pumpMessagesUntil ([this] { return host->startupPluginListReady(); }, 60000));
        const auto listed = juce::Time::getMillisecondCounterHiRes();
        ASSERT_TRUE (waitForRackLoaded (0, 60000));
        ticker.stopTimer();
        EXPECT_EQ (racks().getPluginIdentifier (0), identifier);

        double previous = built, longestGap = 0;

        for (auto tick : ticker.ticks)
            if (tick > built && tick < listed)
            {
                longestGap = juce::jmax (longestGap, tick - previous);
                previous = tick;
            }

        EXPECT_LT (juce::jmax (longestGap, listed - previous), 250.0) << "list ready after " << (listed - built) << " ms";
        destroyHost();
        requests.clear();
    }
}

TEST_F (HostStartup, SavedRacksLoadOneAfterAnotherAndAFailureDoesNotStopTheOthers)
{
    writeSettings (settingsWith ({}, { rackEntry ("BrennicFixtureDelay"), rackEntry ("Broken"), rackEntry ("BrennicFixturePass") }));

    makeHost();
    ASSERT_TRUE (pumpMessagesUntil ([this] { return rackFullyLoaded (2); }, 30000));
    pumpMessagesFor (200);

    ASSERT_EQ (requests.size(), 5u);
    const juce::String expected[] = { fixtureDescription ("BrennicFixtureDelay").fileOrIdentifier, fixtureDescription ("BrennicFixtureDelay").fileOrIdentifier,
                                      fixtureDescription ("Broken").fileOrIdentifier,
                                      fixtureDescription ("BrennicFixturePass").fileOrIdentifier, fixtureDescription ("BrennicFixturePass").fileOrIdentifier };
    const int loadingRack[] = { 0, 0, 1, 2, 2 };

    for (size_t i = 0; i < requests.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (requests[i].file, expected[i]);

        // Only the rack being asked for is loading.
        for (int rack = 0; rack < 3; ++rack)
            EXPECT_EQ (requests[i].loading[(size_t) rack], rack == loadingRack[i]) << "rack " << rack;
    }

    EXPECT_TRUE (rackFullyLoaded (0));
    EXPECT_FALSE (engine().bothSlotsLoaded (1));
    EXPECT_TRUE (rackFullyLoaded (2));
}

TEST_F (HostStartup, ClosingWhileARackLoadsEndsQuietly)
{
    writeSettings (settingsWith ({}, { rackEntry ("BrennicFixtureDelay"), rackEntry ("BrennicFixturePass") }));

    makeHost();
    format->answerDelayMs = 300;
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! requests.empty(); }, 10000));
    ASSERT_TRUE (racks().isLoading (0));
    destroyHost();

    // Pending instance creations and delayed calls find no component.
    pumpMessagesFor (800);
    for (const auto& r : requests)
        EXPECT_EQ (r.file, fixtureDescription ("BrennicFixtureDelay").fileOrIdentifier) << "the sequence went on after the window closed";

    // The racks stay marked for the next start.
    const auto saved = readSettings();
    EXPECT_TRUE ((bool) saved["racks"][0]["loaded"]);
    EXPECT_TRUE ((bool) saved["racks"][1]["loaded"]);
}
