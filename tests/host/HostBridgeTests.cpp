#include "HostTestBench.h"

#include <nlohmann/json.hpp>

using namespace brennic::test;

namespace
{
    juce::String text (const char* utf8) { return juce::String::fromUTF8 (utf8); }
}

/** Velunor's side of the control bridge, against the real main component: a loopback client on
    the bridge port. The bridge runs host commands under the message-manager lock, so the test
    keeps the message loop running while it waits for a reply. */
class HostBridge : public HostTestBench
{
protected:
    juce::var send (const juce::String& line)
    {
        if (! client.isConnected())
        {
            EXPECT_TRUE (pumpMessagesUntil ([this] { return bridgeServer()->listening.load(); }, 2000))
                << "another process holds the bridge port";
            EXPECT_TRUE (client.connect ("127.0.0.1", KestrinServer::bridgePort, 2000));
        }

        const auto bytes = line + "\n";
        EXPECT_EQ (client.write (bytes.toRawUTF8(), (int) bytes.getNumBytesAsUTF8()), (int) bytes.getNumBytesAsUTF8());

        std::string received;
        pumpMessagesUntil ([&]
        {
            while (client.waitUntilReady (true, 0) == 1)
            {
                char chunk[4096];
                const auto n = client.read (chunk, sizeof (chunk), false);

                if (n <= 0)
                    return true;

                received.append (chunk, (size_t) n);
            }

            return received.find ('\n') != std::string::npos;
        }, 10000);

        // Velunor's reader is strict: every reply must be one JSON object led by "ok".
        const auto replyLine = received.substr (0, received.find ('\n'));
        const auto strict = nlohmann::ordered_json::parse (replyLine, nullptr, false);
        EXPECT_TRUE (strict.is_object() && ! strict.empty() && strict.begin().key() == "ok")
            << "not a strict JSON reply led by \"ok\": " << replyLine.substr (0, 200);

        return juce::JSON::parse (juce::String::fromUTF8 (received.data(), (int) received.size()));
    }

    juce::StreamingSocket client;
};

TEST_F (HostBridge, VelunorSeesTheHostAndSwitchesItsRack)
{
    midiInputs->add (juce::MidiDeviceInfo ("Foot A", "foot-a"));
    makeHost();
    ASSERT_TRUE (waitForStartup());

    // Before anything is set up: the status still answers.
    auto status = send (R"({"command":"status"})");
    EXPECT_TRUE ((bool) status["ok"]);
    EXPECT_EQ (status["instanceId"].toString(), host->getInstanceId());
    EXPECT_EQ (host->getInstanceId().length(), 32);
    EXPECT_FALSE ((bool) status["audioReady"]);
    EXPECT_EQ (status["targets"].size(), 1);
    EXPECT_EQ (status["targets"][0]["midiPort"].toString(), text (u8"Без MIDI-порта"));
    EXPECT_EQ (status["settingsSaveError"].toString(), "");

    auto refused = send (R"({"command":"prepare","targetId":"rack-1","program":3})");
    EXPECT_FALSE ((bool) refused["ok"]);
    EXPECT_EQ (refused["error"].toString(), text (u8"Сначала загрузите плагин 1"));

    // A loaded rack on a running device: prepare a preset on the silent slot, then switch to it.
    ASSERT_TRUE (openJackDevice());
    selectPlugin (0, "BrennicFixtureDelay");
    ASSERT_TRUE (waitForRackLoaded (0));
    host->midiSelectionChanged (0, MainWindowView::firstMidiPortId);

    status = send (R"({"command":"status"})");
    EXPECT_TRUE ((bool) status["ready"]);
    EXPECT_DOUBLE_EQ ((double) status["sampleRate"], 48000.0);
    EXPECT_EQ (status["targets"][0]["midiPort"].toString(), "Foot A");
    EXPECT_DOUBLE_EQ ((double) status["crossfadeMs"], settings().getCrossfadeMs());

    const auto prepared = send (R"({"command":"prepare","targetId":"rack-1","program":3})");
    ASSERT_TRUE ((bool) prepared["ok"]) << juce::JSON::toString (prepared);
    const auto generation = (juce::int64) prepared["generation"];
    EXPECT_EQ ((juce::int64) engine().appliedGenerationOf (0, 1), generation);

    const auto activated = send ("{\"command\":\"activate\",\"targetId\":\"rack-1\",\"generation\":" + juce::String (generation) + "}");
    EXPECT_TRUE ((bool) activated["ok"]) << juce::JSON::toString (activated);
    EXPECT_GE (engine().activeSlotOf (0), 0.5f);

    // A rack change forgets the banks the bridge planned on its slots.
    const auto revision = banks().getBankRevision();
    host->loadOrUnloadRack (0);
    EXPECT_GT (banks().getBankRevision(), revision);
}
