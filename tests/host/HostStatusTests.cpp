/*
 * Checks how the host's status line is shown and fed. `StatusLine::split` turns a message that
 * starts with a "MIDI:" prefix into a narrower "MIDI:" caption plus the rest of the text; any
 * other text keeps the default caption. The fixture tests then build a `MainComponent` through
 * `HostTestBench` and pump its message loop. They check the caption width, messages posted while a
 * scan runs or just before the window closes, the plug-in hint and bridge labels, a bridge channel
 * file truncated under the engine, and the per-tick stage-power decision with its refusal and
 * release paths.
 */
#include "HostTestBench.h"

#include "engine/AudioBridgeReader.h"
#include "host/StatusLine.h"
#include "scanning/PluginCache.h"

#include <cstring>
#include <unistd.h>

using namespace brennic::test;

namespace
{
    // Builds a `juce::String` from UTF-8 bytes, so the Cyrillic literals below compare as text
    // rather than as bytes in the system code page.
    juce::String text (const char* utf8) { return juce::String::fromUTF8 (utf8); }
}

TEST (StatusLine, MidiMessagesGetTheirOwnCaption)
{
    // Each case gives a whole status text, the caption it should produce and the message left
    // after the caption.
    struct Case { const char* text; const char* caption; const char* message; };
    // The prefix is matched without regard to case, and the spaces or tab after it are dropped, so
    // "midi:\tx" gives "MIDI:" and "x". Text with no colon, or with a space before "MIDI:", keeps
    // the default caption and stays whole, leading space included.
    const Case cases[] = {
        { u8"MIDI:    плагин 2 PC 7",  "MIDI:",          u8"плагин 2 PC 7" },
        { u8"midi:\tx",                "MIDI:",          "x" },
        { "MIDI:",                     "MIDI:",          "" },
        { "MIDI x",                    u8"Статус:",      "MIDI x" },
        { u8" MIDI: сдвиг",            u8"Статус:",      u8" MIDI: сдвиг" },
        { u8"Стойка 1 загружена",      u8"Статус:",      u8"Стойка 1 загружена" },
    };

    for (const auto& c : cases)
    {
        const auto parts = StatusLine::split (text (c.text));
        // Streaming the input text into each expectation names the failing case in the test
        // output.
        EXPECT_EQ (parts.caption, text (c.caption)) << c.text;
        EXPECT_EQ (parts.message, text (c.message)) << c.text;
    }
}

using HostStatus = HostTestBench;

TEST_F (HostStatus, TheCaptionColumnNarrowsForMidiMessages)
{
    makeHost();
    EXPECT_EQ (statusCaption(), text (u8"Статус:"));
    // The default caption's width, compared with the MIDI caption's width further down.
    EXPECT_EQ (widget<juce::Label> ("statusCaptionLabel").getWidth(), 68);

    host->setStatus (text (u8"MIDI:   плагин 3 PC 12"), BrennicPalette::green);
    EXPECT_EQ (statusCaption(), "MIDI:");
    EXPECT_EQ (statusText(), text (u8"плагин 3 PC 12"));
    EXPECT_EQ (widget<juce::Label> ("statusCaptionLabel").getWidth(), 43);
    // The message label starts exactly at the caption's right edge, so a narrower caption moves
    // the message left rather than leaving a gap.
    EXPECT_EQ (widget<juce::Label> ("statusLabel").getX(), widget<juce::Label> ("statusCaptionLabel").getRight());
    EXPECT_EQ (widget<juce::Label> ("statusLabel").findColour (juce::Label::textColourId), BrennicPalette::green);
    // Only the message takes the colour passed to `setStatus`; the caption keeps the palette's
    // text colour.
    EXPECT_EQ (widget<juce::Label> ("statusCaptionLabel").findColour (juce::Label::textColourId), BrennicPalette::text);

    host->setStatus (text (u8"Плагин 1 выгружен"), BrennicPalette::muted);
    // A non-MIDI message afterwards widens the caption column back to its default width.
    EXPECT_EQ (widget<juce::Label> ("statusCaptionLabel").getWidth(), 68);
}

TEST_F (HostStatus, PostedMessagesAreDroppedWhileAScanRuns)
{
    // A plug-in that hangs while it is inspected keeps the start-up scan busy for a while.
    const auto folder = home->getHome().getChildFile ("scan-here");
    // The scan folder sits under the private home, so the hanging bundle is the only thing the
    // scanner finds.
    ASSERT_TRUE (folder.createDirectory().wasOk());
    ASSERT_TRUE (fixtureFolder().getChildFile ("broken/BrennicBrokenHang.vst3").copyDirectoryTo (folder.getChildFile ("BrennicBrokenHang.vst3")));
    options.scanner.defaultSearchPath = juce::FileSearchPath (folder.getFullPathName());
    // Each plug-in gets 1500 ms to be inspected, which keeps the scan running long enough to post
    // into it.
    options.scanner.timeLimitMs = 1500;
    // The bench writes a plug-in cache in `SetUp`; deleting it makes start-up scan instead of
    // reading the cached list.
    PluginCache::getCacheFile (settingsFile()).deleteFile();

    makeHost();
    ASSERT_TRUE (pumpMessagesUntil ([this] { return host->scanInProgress(); }, 3000));

    const auto posted = text (u8"Фонограмма поступает из Velunor");
    host->postStatus (posted, BrennicPalette::green);
    // Pumping for 300 ms gives a posted call time to arrive; the status must still not show the
    // text.
    pumpMessagesFor (300);
    EXPECT_NE (statusText(), posted);

    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! host->scanInProgress(); }, 10000));
    host->postStatus (posted, BrennicPalette::green);
    // Once the scan is over, the same post does reach the status label.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return statusText() == posted; }, 1000));

    // A message posted just before the window closes finds nothing to show it on, not even
    // the next host, which likely takes the closed one's place in memory.
    const auto closing = text (u8"Сообщение закрытого окна");
    host->postStatus (closing, BrennicPalette::red);
    destroyHost();
    makeHost();
    const auto ticks = host->getTickCount();
    // Waiting two ticks of the new host gives any leftover async call from the old one time to run
    // before checking that it showed nothing.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return host->getTickCount() >= ticks + 2; }, 5000));
    EXPECT_NE (statusText(), closing);
}

TEST_F (HostStatus, TheHintAndBridgeLinesFollowTheHost)
{
    makeHost();
    ASSERT_TRUE (waitForStartup());
    // The bridge server listens on a fixed port, so another process already bound to it makes this
    // wait fail.
    ASSERT_TRUE (pumpMessagesUntil ([this] { return bridgeServer()->listening.load(); }, 2000)) << "another process holds the bridge port";
    EXPECT_TRUE (pumpMessagesUntil ([this] { return widget<juce::Label> ("pluginHintLabel").getText() == text (u8"Настройте аудио"); }, 2000))
        << widget<juce::Label> ("pluginHintLabel").getText();
    EXPECT_EQ (widget<juce::Label> ("bridgeStateLabel").getText(), text (u8"не подключен"));
    EXPECT_EQ (widget<juce::Label> ("bridgeStateLabel").findColour (juce::Label::textColourId), BrennicPalette::muted);

    // With no audio device the hint asks for audio setup; opening the JACK device moves it on to
    // asking for plug-ins, in amber.
    ASSERT_TRUE (openJackDevice());
    ASSERT_TRUE (pumpMessagesUntil ([this] { return widget<juce::Label> ("pluginHintLabel").getText() == text (u8"Загрузите плагины"); }, 1000));
    EXPECT_EQ (widget<juce::Label> ("pluginHintLabel").findColour (juce::Label::textColourId), BrennicPalette::amber);

    selectPlugin (0, "BrennicFixturePass");
    ASSERT_TRUE (waitForRackLoaded (0));
    // An empty hint means the rack now counts as loaded.
    ASSERT_TRUE (pumpMessagesUntil ([this] { return widget<juce::Label> ("pluginHintLabel").getText().isEmpty(); }, 1000));

    // Unloading the rack brings the hint back at the next tick.
    const auto ticks = host->getTickCount();
    host->loadOrUnloadRack (0);
    ASSERT_TRUE (pumpMessagesUntil ([this] { return widget<juce::Label> ("pluginHintLabel").getText() == text (u8"Загрузите плагины"); }, 5000));
    // The hint must return on the tick right after the unload, at most one tick later than the
    // recorded count.
    EXPECT_LE (host->getTickCount() - ticks, 1) << "the hint came back later than the next tick";

    // A client on the bridge port.
    juce::StreamingSocket client;
    // A plain TCP connect to the loopback bridge port is enough to flip the state label to
    // connected, in green.
    ASSERT_TRUE (client.connect ("127.0.0.1", KestrinServer::bridgePort, 2000));
    ASSERT_TRUE (pumpMessagesUntil ([this] { return widget<juce::Label> ("bridgeStateLabel").getText() == text (u8"подключен"); }, 2000));
    EXPECT_EQ (widget<juce::Label> ("bridgeStateLabel").findColour (juce::Label::textColourId), BrennicPalette::green);

    client.close();
    // Closing the client has to bring the label back to the disconnected text within three
    // seconds.
    ASSERT_TRUE (pumpMessagesUntil ([this] { return widget<juce::Label> ("bridgeStateLabel").getText() == text (u8"не подключен"); }, 3000));
}

// The companion's writer truncating its channel file under Brennic (which would be SIGBUS on the
// next access to the mapping) costs the channel, with a message, and nothing else.
TEST_F (HostStatus, AChannelFileTruncatedUnderTheHostIsDisconnectedWithAMessage)
{
    makeHost();
    ASSERT_TRUE (waitForStartup());

    // A playing version 2 channel of 1024 frames at 48 kHz, as the companion writes it.
    juce::MemoryBlock bytes (128 + 1024 * 8, true);
    // Builds 8320 zero bytes (128 + 1024 × 8): a 4-byte magic tag followed by seven 32-bit header
    // words.
    auto* data = static_cast<juce::uint8*> (bytes.getData());
    std::memcpy (data, "VNAB", 4);
    const juce::uint32 words[] { 2, 128, 48000, 2, 1024, 0, 3 };

    // Each word is written little-endian, with byte b of word i at offset 4 + 4i + b; for example
    // 48000 (0xBB80) becomes 0x80, 0xBB, 0, 0 at offsets 12 to 15.
    for (size_t i = 0; i < 7; ++i)
        for (size_t b = 0; b < 4; ++b)
            data[4 + i * 4 + b] = (juce::uint8) ((words[i] >> (8 * b)) & 0xff);

    const auto channel = juce::File::createTempFile (".vnab");
    ASSERT_TRUE (channel.replaceWithData (bytes.getData(), bytes.getSize()));
    juce::String error;
    ASSERT_TRUE (engine().connectAudioBridge (channel, error)) << error;

    // Two timer intervals let the engine attach the reader before it is checked.
    pumpMessagesFor (2 * MainComponent::timerIntervalMs);
    bool connected = false;
    engine().withAudioBridgeReader ([&] (const AudioBridgeReader* reader) { connected = reader != nullptr; });
    EXPECT_TRUE (connected);

    // POSIX `truncate` cuts the file to zero bytes while the reader still has it mapped.
    ASSERT_EQ (::truncate (channel.getFullPathName().toRawUTF8(), 0), 0);
    const auto expected = text (u8"Аудиоканал Velunor отключён: файл канала укорочен");
    EXPECT_TRUE (pumpMessagesUntil ([&] { return statusText() == expected; }, 2000)) << statusText();
    // The disconnect message is shown in red, and the reader is gone afterwards.
    EXPECT_EQ (widget<juce::Label> ("statusLabel").findColour (juce::Label::textColourId), BrennicPalette::red);

    engine().withAudioBridgeReader ([&] (const AudioBridgeReader* reader) { connected = reader != nullptr; });
    EXPECT_FALSE (connected);
    channel.deleteFile();
}

TEST_F (HostStatus, StagePowerIsDecidedEveryTickFromTheHostsState)
{
    makeHost();
    ASSERT_TRUE (waitForStartup());

    const auto updates = parts().stagePowerUpdates();
    const auto ticks = host->getTickCount();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return host->getTickCount() >= ticks + 10; }, 10000));
    // One stage-power update per elapsed tick: the decision is taken on every tick, not only when
    // an input changes.
    EXPECT_EQ (parts().stagePowerUpdates() - updates, host->getTickCount() - ticks);
    EXPECT_FALSE (parts().lastStagePowerInputs().devicePlaying);
    EXPECT_FALSE (stagePower().isHeld());

    // A playing device alone does not hold it; a loaded plug-in as well does.
    ASSERT_TRUE (openJackDevice());
    ASSERT_TRUE (pumpMessagesUntil ([this] { return parts().lastStagePowerInputs().devicePlaying; }, 2000));
    EXPECT_FALSE (parts().lastStagePowerInputs().pluginsLoaded);
    EXPECT_FALSE (stagePower().isHeld());

    selectPlugin (0, "BrennicFixturePass");
    ASSERT_TRUE (waitForRackLoaded (0));
    ASSERT_TRUE (pumpMessagesUntil ([this] { return stagePower().isHeld(); }, 1000));
    EXPECT_TRUE (parts().lastStagePowerInputs().pluginsLoaded);
    // A hold on stage power shows up as at least one measure held in the recording backend.
    EXPECT_GT (power.heldCount(), 0);

    host->loadOrUnloadRack (0);
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! stagePower().isHeld(); }, 1000));
    EXPECT_EQ (power.heldCount(), 0);

    // A refusal is shown and retried later; closing releases what is held.
    power.answer (StagePowerBackend::Measure::displaySleep, RecordingPowerBackend::Answer::refuse);
    host->loadOrUnloadRack (0);
    ASSERT_TRUE (waitForRackLoaded (0));
    ASSERT_TRUE (pumpMessagesUntil ([this] { return statusText().startsWith (text (u8"Не удалось отключить автоматический сон: ")); }, 1000));
    EXPECT_EQ (widget<juce::Label> ("statusLabel").findColour (juce::Label::textColourId), BrennicPalette::amber);

    power.answer (StagePowerBackend::Measure::displaySleep, RecordingPowerBackend::Answer::grant);
    // Once the backend grants again, releasing by hand makes the worker take the hold again within
    // a second.
    stagePower().release();
    ASSERT_TRUE (pumpMessagesUntil ([this] { return stagePower().isHeld(); }, 1000));
    destroyHost();
    // Destroying the host leaves the backend holding nothing.
    EXPECT_EQ (power.heldCount(), 0);
}
