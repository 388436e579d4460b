/*
 * Checks the JSON replies of the bridge's status-related commands through BridgeCommandFixture.
 * The status document must have exactly the members in statusMembers, in that order and with those
 * value kinds. A failed command must also list "error" after "instanceId", and setTempo adds
 * "tempo" at the end. A parameterised test covers rack counts, with and without a device, and with
 * and without a Velunor audio channel. The other tests cover rack and device checks and their
 * order, the audio channel's start, stop and refusals, and commands whose status line and settings
 * save run later on the message thread.
 */
#include "base/BrennicVersion.h"
#include "BridgeCommandFixture.h"
#include "engine/AudioBridgeReader.h"
#include "support/TestSupport.h"

#include <cstring>
#include <unistd.h>

namespace
{
    // The value kinds a reply member may have; hasKind maps each one to a juce::var type test.
    enum class Kind { boolean, integer, number, text, array };

    struct Member
    {
        const char* name;
        Kind kind;
    };

    /** The status document, in order ("error" left out: it appears only with a failure). */
    const std::vector<Member> statusMembers {
        { "ok", Kind::boolean }, { "protocolVersion", Kind::integer }, { "hostVersion", Kind::text },
        { "capabilities", Kind::array }, { "instanceId", Kind::text }, { "ready", Kind::boolean },
        { "pluginsReady", Kind::boolean }, { "settingsSaveError", Kind::text }, { "fullStatePending", Kind::boolean },
        { "parameterRecoveryRejected", Kind::boolean }, { "audioReady", Kind::boolean }, { "sampleRate", Kind::number },
        { "blockSize", Kind::integer }, { "audioBridgeActive", Kind::boolean }, { "audioBridgePlaying", Kind::boolean },
        { "audioBridgeFill", Kind::number }, { "audioBridgeUnderruns", Kind::integer }, { "activeSlot", Kind::text },
        { "inactiveSlot", Kind::text }, { "programA", Kind::integer }, { "programB", Kind::integer },
        { "targetId", Kind::text }, { "muteInactiveRacks", Kind::boolean }, { "preserveTails", Kind::boolean },
        { "maximumTailSeconds", Kind::number }, { "crossfadeMs", Kind::number }, { "bankCrossfadeMs", Kind::number },
        { "bankReady", Kind::boolean }, { "bankId", Kind::text }, { "bankLease", Kind::text },
        { "bankRevision", Kind::integer }, { "stagedBankId", Kind::text }, { "stagedBankLease", Kind::text },
        { "stagedBankRevision", Kind::integer }, { "stagedBankReady", Kind::boolean }, { "residentBankLimit", Kind::integer },
        { "physicalSlotLimit", Kind::integer }, { "activeBankSlot", Kind::integer }, { "bankSlots", Kind::array },
        { "targets", Kind::array },
    };

    // The members of each entry in a status reply's "bankSlots" array, in order.
    const std::vector<Member> bankSlotMembers {
        { "slot", Kind::integer }, { "ready", Kind::boolean }, { "targetId", Kind::text },
        { "program", Kind::integer }, { "rack", Kind::integer }, { "physicalSlot", Kind::text },
    };

    // The members of each entry in a status reply's "targets" array, in order.
    const std::vector<Member> targetMembers {
        { "id", Kind::text }, { "name", Kind::text }, { "midiPort", Kind::text }, { "ready", Kind::boolean },
        { "pluginsReady", Kind::boolean }, { "active", Kind::boolean }, { "activeSlot", Kind::text }, { "outputGain", Kind::number },
    };

    bool hasKind (const juce::var& value, Kind kind)
    {
        switch (kind)
        {
            case Kind::boolean: return value.isBool();
            // Either integer width passes, so a count may be stored as int or int64.
            case Kind::integer: return value.isInt() || value.isInt64();
            // Only a double passes, so a value such as crossfadeMs must arrive as 60.0 in a double
            // var even when it is whole; an int var fails.
            case Kind::number:  return value.isDouble();
            case Kind::text:    return value.isString();
            case Kind::array:   return value.isArray();
        }

        // Reached only if kind holds a value outside the enum.
        return false;
    }

    /** The object's members are exactly these, in this order, with these kinds of value. */
    void expectShape (const juce::var& object, const std::vector<Member>& members, const std::string& where)
    {
        juce::StringArray expected;

        for (const auto& m : members)
            expected.add (m.name);

        // Names and order are checked as a whole, so a missing, extra or moved member fails once
        // here. The ASSERT returns from this helper only, and the per-member kind checks are then
        // skipped.
        ASSERT_EQ (memberNames (object).joinIntoString (","), expected.joinIntoString (",")) << where;

        for (const auto& m : members)
            EXPECT_TRUE (hasKind (object[m.name], m.kind)) << where << ": " << m.name << " = " << juce::JSON::toString (object[m.name]);
    }

    // Index 5 places "error" right after "instanceId" (ok, protocolVersion, hostVersion,
    // capabilities, instanceId), ahead of "ready".
    std::vector<Member> withError (std::vector<Member> members)
    {
        members.insert (members.begin() + 5, { "error", Kind::text });
        return members;
    }

    /** Writes an audio channel file as Velunor does: header, then a ring of silent frames. */
    /** A channel file of capacity frames; the ring is sparse (all zeros, nothing on the disk). */
    juce::File writeChannelFile (const juce::File& file, juce::uint32 sampleRate, juce::uint32 flags,
                                 juce::uint64 writePosition, juce::uint64 readPosition, juce::uint64 underruns,
                                 juce::uint32 capacity = 1024)
    {
        // A zeroed 128-byte header, so every field not written below stays zero.
        juce::MemoryBlock bytes (128, true);
        auto* data = static_cast<char*> (bytes.getData());
        std::memcpy (data, "VNAB", 4);

        // Both writers store little-endian, lowest byte first; for example 512 becomes the bytes
        // 00 02 00 00.
        const auto put32 = [data] (size_t offset, juce::uint32 v) { for (size_t b = 0; b < 4; ++b) data[offset + b] = (char) ((v >> (8 * b)) & 0xff); };
        const auto put64 = [data] (size_t offset, juce::uint64 v) { for (size_t b = 0; b < 8; ++b) data[offset + b] = (char) ((v >> (8 * b)) & 0xff); };

        // Header version 2, a 128-byte header and two channels are fixed; the caller sets the
        // rest.
        put32 (AudioBridgeReader::versionOffset, 2);
        put32 (AudioBridgeReader::headerSizeOffset, 128);
        put32 (AudioBridgeReader::sampleRateOffset, sampleRate);
        put32 (AudioBridgeReader::channelsOffset, 2);
        put32 (AudioBridgeReader::capacityOffset, capacity);
        put32 (AudioBridgeReader::flagsOffset, flags);
        put64 (AudioBridgeReader::writePositionOffset, writePosition);
        put64 (AudioBridgeReader::readPositionOffset, readPosition);
        put64 (AudioBridgeReader::underrunsOffset, underruns);

        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        // Extends the file past the header to capacity frames of eight bytes each, for example 128
        // + 1024 × 8 = 8320 bytes. The extension reads back as zeros without being written.
        EXPECT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) (128 + (juce::uint64) capacity * 8)), 0);
        return file;
    }

    // One configuration of the parameterised test: the number of racks, whether an audio device
    // exists, and whether a channel file is connected first.
    struct StatusCase
    {
        const char* name;
        int racks;
        bool device;
        bool channel;
    };

    // Lets gtest print a case by its name in failure messages.
    void PrintTo (const StatusCase& c, std::ostream* os)   { *os << c.name; }

    class StatusDocument : public BridgeCommandFixture, public ::testing::WithParamInterface<StatusCase> {};

    // Builds a request object from name/value pairs; the returned var holds the DynamicObject by
    // reference count.
    juce::var request (std::initializer_list<std::pair<const char*, juce::var>> members)
    {
        auto* object = new juce::DynamicObject();

        for (const auto& [name, value] : members)
            object->setProperty (name, value);

        return object;
    }
}

TEST_P (StatusDocument, EveryMemberInOrderWithItsType)
{
    const auto& c = GetParam();
    start (c.racks, c.device);
    // start() reports setup failures with ASSERTs that only leave start, so the test stops here
    // instead.
    ASSERT_FALSE (HasFatalFailure());

    juce::TemporaryFile channelFile (".vnab");

    if (c.channel)
    {
        // Flagged active, playing and (bit 2) to be left alone, so the positions stay as written.
        const auto rate = (juce::uint32) host.getAudioDevice().sampleRate;
        // Writes 512 frames ahead of read position 0 in the default 1024-frame ring, so the
        // expected fill is 512 / 1024 = 0.5, with 7 underruns.
        writeChannelFile (channelFile.getFile(), rate, 1 | 2 | 4, 512, 0, 7);
        const auto started = sendObject (request ({ { "command", "startAudioBridge" }, { "path", channelFile.getFile().getFullPathName() } }));
        ASSERT_TRUE (started["ok"].equals (true)) << errorOf (started);
    }

    // With three racks, a settings save error and two journal flags on different racks are set, so
    // the status must show each one.
    if (c.racks == 3)
    {
        // A non-ASCII error text checks that the status carries UTF-8 through unchanged.
        host.settingsSaveError = ru (u8"Нет места на диске");
        host.engine.getParameterJournal (2, 1)->fullStatePending = true;
        host.engine.getParameterJournal (1, 0)->parameterRecoveryRejected = true;
    }

    // "ping" must answer with the same document as "status".
    for (const auto* command : { "status", "ping" })
    {
        SCOPED_TRACE (command);
        // The request names a rack that does not exist, yet both commands still succeed.
        const auto reply = send (std::string (R"({"command":")") + command + R"(","targetId":"rack-9"})");
        expectShape (reply, statusMembers, command);

        EXPECT_TRUE (reply["ok"].equals (true));
        EXPECT_EQ ((int) reply["protocolVersion"], 3);
        EXPECT_EQ (reply["hostVersion"].toString(), brennic::version);
        // The capability list is compared as pretty-printed JSON, so order and spelling both
        // count.
        EXPECT_EQ (juce::JSON::toString (reply["capabilities"], true),
                   R"(["prepareActivate", "asyncPreparation", "multiRack", "loadedBanks", "stagedBanks", "tailSpillover", )"
                   R"("audioBridge", "audioBridgeTimeline", "parameterCheckpoints", "bridgeAuthentication"])");
        EXPECT_EQ (reply["instanceId"].toString(), host.instanceId);
        // The instance id must be 32 lowercase hexadecimal characters.
        EXPECT_EQ (reply["instanceId"].toString().length(), 32);
        EXPECT_TRUE (reply["instanceId"].toString().containsOnly ("0123456789abcdef"));

        const auto device = host.getAudioDevice();
        EXPECT_TRUE (reply["ready"].equals (c.device));
        EXPECT_TRUE (reply["pluginsReady"].equals (true));
        EXPECT_EQ (reply["settingsSaveError"].toString(), host.settingsSaveError);
        EXPECT_TRUE (reply["fullStatePending"].equals (c.racks == 3));
        EXPECT_TRUE (reply["parameterRecoveryRejected"].equals (c.racks == 3));
        EXPECT_TRUE (reply["audioReady"].equals (c.device));
        // Without a device, the sample rate and block size are reported as zero.
        EXPECT_EQ ((double) reply["sampleRate"], c.device ? device.sampleRate : 0.0);
        EXPECT_EQ ((int) reply["blockSize"], c.device ? device.blockSize : 0);

        EXPECT_TRUE (reply["audioBridgeActive"].equals (c.channel));
        EXPECT_TRUE (reply["audioBridgePlaying"].equals (c.channel));
        EXPECT_DOUBLE_EQ ((double) reply["audioBridgeFill"], c.channel ? 0.5 : 0.0);
        EXPECT_EQ ((juce::int64) reply["audioBridgeUnderruns"], c.channel ? 7 : 0);

        EXPECT_EQ (reply["activeSlot"].toString(), "A");
        EXPECT_EQ (reply["inactiveSlot"].toString(), "B");
        EXPECT_EQ ((int) reply["programA"], 0);
        EXPECT_EQ ((int) reply["programB"], 0);
        EXPECT_EQ (reply["targetId"].toString(), "rack-1");   // the active rack; "targetId" is ignored
        EXPECT_TRUE (reply["muteInactiveRacks"].equals (true));
        EXPECT_TRUE (reply["preserveTails"].equals (true));
        EXPECT_EQ ((double) reply["maximumTailSeconds"], 3.0);
        EXPECT_EQ ((double) reply["crossfadeMs"], 60.0);
        EXPECT_EQ ((double) reply["bankCrossfadeMs"], 6.0);
        EXPECT_TRUE (reply["bankReady"].equals (false));
        EXPECT_EQ (reply["bankId"].toString(), "");
        EXPECT_EQ ((int) reply["bankRevision"], 0);
        EXPECT_EQ ((int) reply["stagedBankRevision"], 0);
        EXPECT_TRUE (reply["stagedBankReady"].equals (false));
        EXPECT_EQ ((int) reply["residentBankLimit"], 2);
        EXPECT_EQ ((int) reply["physicalSlotLimit"], 6);
        EXPECT_EQ ((int) reply["activeBankSlot"], -1);

        // Four bank slots are always reported, each empty: not ready and rack 0.
        ASSERT_EQ (reply["bankSlots"].size(), 4);

        for (int i = 0; i < 4; ++i)
        {
            const auto slot = reply["bankSlots"][i];
            expectShape (slot, bankSlotMembers, "bankSlots[" + std::to_string (i) + "]");
            EXPECT_EQ ((int) slot["slot"], i);
            EXPECT_TRUE (slot["ready"].equals (false));
            EXPECT_EQ ((int) slot["rack"], 0);
            EXPECT_EQ (slot["physicalSlot"].toString(), "");
        }

        ASSERT_EQ (reply["targets"].size(), c.racks);

        for (int r = 0; r < c.racks; ++r)
        {
            const auto target = reply["targets"][r];
            expectShape (target, targetMembers, "targets[" + std::to_string (r) + "]");
            EXPECT_EQ (target["id"].toString(), "rack-" + juce::String (r + 1));
            EXPECT_EQ (target["name"].toString(), "Brennic Fixture Effect");
            EXPECT_EQ (target["midiPort"].toString(), ru (u8"Без MIDI-порта"));
            EXPECT_TRUE (target["ready"].equals (c.device));
            EXPECT_TRUE (target["pluginsReady"].equals (true));
            // Only the first rack is active in every configuration.
            EXPECT_TRUE (target["active"].equals (r == 0));
            EXPECT_EQ (target["activeSlot"].toString(), "A");
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Configurations, StatusDocument,
                          ::testing::Values (StatusCase { "OneRackNoDevice", 1, false, false },
                                             StatusCase { "ThreeRacksNoDevice", 3, false, false },
                                             StatusCase { "OneRackWithDevice", 1, true, false },
                                             StatusCase { "OneRackWithDeviceAndChannel", 1, true, true },
                                             StatusCase { "ThreeRacksWithDeviceAndChannel", 3, true, true }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

using BridgeStatusCommands = BridgeCommandFixture;

TEST_F (BridgeStatusCommands, StatusDescribesTheActiveRackAndEmptySlots)
{
    // loadRack and switchToRack take zero-based indices, so after the switch the third rack,
    // "rack-3", is the active one.
    start (3, true, false);
    ASSERT_FALSE (HasFatalFailure());
    host.loadRack (1);
    host.engine.switchToRack (2);

    auto reply = send (R"({"command":"status"})");
    EXPECT_EQ (reply["targetId"].toString(), "rack-3");
    // The top-level readiness follows the active rack, which has no plug-ins, even though the
    // second rack is ready.
    EXPECT_TRUE (reply["pluginsReady"].equals (false));
    EXPECT_TRUE (reply["ready"].equals (false));

    const auto targets = reply["targets"];
    ASSERT_EQ (targets.size(), 3);
    // The unloaded first rack reports a placeholder name and no plug-ins.
    EXPECT_EQ (targets[0]["name"].toString(), ru (u8"Не загружен"));
    EXPECT_TRUE (targets[0]["pluginsReady"].equals (false));
    EXPECT_EQ (targets[1]["name"].toString(), "Brennic Fixture Effect");
    EXPECT_TRUE (targets[1]["ready"].equals (true));
    EXPECT_TRUE (targets[2]["active"].equals (true));
    EXPECT_TRUE (targets[1]["active"].equals (false));

    // A rack count that shrank below the active rack: the reply describes the last rack.
    host.rackCount = 2;
    reply = send (R"({"command":"status"})");
    EXPECT_EQ (reply["targetId"].toString(), "rack-2");
    EXPECT_EQ (reply["targets"].size(), 2);
}

TEST_F (BridgeStatusCommands, RackChecksComeFirstAndReportInOrder)
{
    start (2, true);
    ASSERT_FALSE (HasFatalFailure());
    host.engine.setPlugin (1, 1, nullptr, nullptr, {}, {}, nullptr);   // rack 2 keeps only slot A

    struct Case { std::string request; const char* error; const char* replyTarget; };

    // Rack ids match exactly: a wrong case or "rack-0" is unknown. The id "rack-2zz" is still
    // taken as rack 2. A rack error wins over an unknown command, and an unknown or missing
    // command is reported only for a rack that resolves and has its plug-ins. For a request with
    // no usable target, the reply names the active rack.
    const Case cases[] {
        { R"({"command":"prepare","targetId":"rack-9","program":3})", u8"Стойка Brennic не найдена: rack-9", "rack-1" },
        { R"({"command":"dance","targetId":"Rack-1"})", u8"Стойка Brennic не найдена: Rack-1", "rack-1" },
        { R"({"command":"dance","targetId":"rack-0"})", u8"Стойка Brennic не найдена: rack-0", "rack-1" },
        { R"({"command":"activate","targetId":"rack-2","generation":1})", u8"Сначала загрузите плагин 2", "rack-2" },
        { R"({"command":"dance","targetId":"rack-2"})", u8"Сначала загрузите плагин 2", "rack-2" },
        { R"({"command":"dance","targetId":"rack-1"})", u8"Неизвестная команда: dance", "rack-1" },
        { R"({"command":"Status"})", u8"Неизвестная команда: Status", "rack-1" },
        { R"({"targetId":"default"})", u8"Неизвестная команда: ", "rack-1" },
        { R"({})", u8"Неизвестная команда: ", "rack-1" },
        { R"({"command":"dance","targetId":"rack-2zz"})", u8"Сначала загрузите плагин 2", "rack-2" },
    };

    // Refused requests must not use up a preparation generation.
    const auto generationBefore = host.engine.getNextGeneration();

    for (const auto& c : cases)
    {
        const auto reply = send (c.request);
        SCOPED_TRACE (c.request);
        expectShape (reply, withError (statusMembers), c.request);
        EXPECT_TRUE (reply["ok"].equals (false));
        EXPECT_EQ (errorOf (reply), ru (c.error));
        EXPECT_EQ (reply["targetId"].toString(), c.replyTarget);
    }

    EXPECT_EQ (host.engine.getNextGeneration(), generationBefore);
    // No failed request may post a status line.
    EXPECT_TRUE (host.getStatusLines().empty());
}

TEST_F (BridgeStatusCommands, PerRackCommandsNeedAnAudioDevice)
{
    start (1, false);
    ASSERT_FALSE (HasFatalFailure());

    // Every target form (an explicit rack, an empty string, "default" or none) and even an unknown
    // command gets the device error when there is no audio device.
    for (const auto* line : { R"({"command":"prepare","targetId":"rack-1","program":3})", R"({"command":"control","targetId":""})",
                              R"({"command":"activate","targetId":"default","generation":4})", R"({"command":"dance"})" })
    {
        const auto reply = send (line);
        EXPECT_TRUE (reply["ok"].equals (false)) << line;
        EXPECT_EQ (errorOf (reply), ru (u8"Сначала настройте вход гитары и аудиовыход")) << line;
    }

    // No preparation started, so the next generation is still 1.
    EXPECT_EQ (host.engine.getNextGeneration(), 1u);

    // Rack 1 without plug-ins reports that first, device or not.
    host.engine.setPlugin (0, 0, nullptr, nullptr, {}, {}, nullptr);
    // A rack without plug-ins is reported before the missing device, so the plug-in check runs
    // first.
    EXPECT_EQ (errorOf (send (R"({"command":"prepare","program":3})")), ru (u8"Сначала загрузите плагин 1"));
}

TEST_F (BridgeStatusCommands, RequestsThatAreNotObjectsAndUnknownPreparationKinds)
{
    // The transport answers non-objects itself, so these reach the commands only from inside.
    host.rackCount = 2;

    // Covers a number, a string, an array and a void var; each must be refused with the active
    // rack named.
    for (const auto& notAnObject : { juce::var (5), juce::var ("status"), juce::var (juce::Array<juce::var> { 1 }), juce::var() })
    {
        // Called directly on the commands object, with no server and no start().
        const auto reply = host.commands->handleBridgeRequest (notAnObject);
        EXPECT_TRUE (reply["ok"].equals (false));
        EXPECT_EQ (errorOf (reply), ru (u8"Некорректная команда"));
        EXPECT_EQ (reply["targetId"].toString(), "rack-1");
    }

    host.engine.switchToRack (1);
    // An unknown preparation kind is refused with the full status plus "error".
    const auto reply = host.commands->handleBridgeRequest (juce::JSON::parse (R"({"command":"finishPreparation","kind":"warmUp","ready":true})"));
    expectShape (reply, withError (statusMembers), "finishPreparation");
    EXPECT_TRUE (reply["ok"].equals (false));
    EXPECT_EQ (errorOf (reply), ru (u8"Неизвестный тип подготовки"));
    EXPECT_EQ (reply["targetId"].toString(), "rack-1");
}

TEST_F (BridgeStatusCommands, AudioChannelStartsAndStops)
{
    start (1, true);
    ASSERT_FALSE (HasFatalFailure());

    juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    const auto badFile = folder.getFile().getChildFile ("old.vnab");
    ASSERT_TRUE (badFile.replaceWithText (juce::String::repeatedString ("x", 4096)));

    struct Case { juce::var path; const char* error; };

    // An absent path and a path of only spaces give the same error; a missing file and a relative
    // path both count as not found. A file of plain text is refused as an unsupported version.
    const Case failures[] {
        { juce::var(), u8"Не указан аудиоканал Velunor" },
        { juce::var ("   "), u8"Не указан аудиоканал Velunor" },
        { juce::var (folder.getFile().getChildFile ("missing.vnab").getFullPathName()), u8"Аудиоканал Velunor не найден" },
        { juce::var ("relative/channel.vnab"), u8"Аудиоканал Velunor не найден" },
        { juce::var (badFile.getFullPathName()), u8"Версия аудиоканала Velunor не поддерживается" },
    };

    for (const auto& c : failures)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("command", "startAudioBridge");

        // Void means the request has no "path" member at all.
        if (! c.path.isVoid())
            object->setProperty ("path", c.path);

        const auto reply = sendObject (juce::var (object));
        EXPECT_TRUE (reply["ok"].equals (false)) << c.path.toString();
        EXPECT_EQ (errorOf (reply), ru (c.error)) << c.path.toString();
        EXPECT_TRUE (reply["audioBridgeActive"].equals (false));
    }

    // None of the failures may post a status line.
    EXPECT_TRUE (host.getStatusLines().empty());

    // The writer marks the channel active but not yet playing.
    const auto channel = writeChannelFile (folder.getFile().getChildFile ("velunor.vnab"), (juce::uint32) host.getAudioDevice().sampleRate, 1, 0, 0, 0);
    // The path is padded with spaces and must still be accepted.
    auto reply = sendObject (request ({ { "command", "startAudioBridge" }, { "path", "  " + channel.getFullPathName() + "  " } }));
    EXPECT_TRUE (reply["ok"].equals (true)) << errorOf (reply);
    EXPECT_FALSE (reply.hasProperty ("error"));
    EXPECT_TRUE (reply["audioBridgeActive"].equals (true));
    EXPECT_TRUE (reply["audioBridgePlaying"].equals (false));

    auto lines = host.getStatusLines();
    ASSERT_EQ (lines.size(), 1u);
    EXPECT_EQ (lines[0].text, ru (u8"Фонограмма поступает из Velunor"));
    EXPECT_EQ (lines[0].colour, StatusColour::green);
    // This status line is marked as posted, unlike the deferred ones in the muting test.
    EXPECT_TRUE (lines[0].posted);

    // Stopping answers with the plain status document, with no "error".
    reply = send (R"({"command":"stopAudioBridge"})");
    expectShape (reply, statusMembers, "stopAudioBridge");
    EXPECT_TRUE (reply["ok"].equals (true));
    EXPECT_TRUE (reply["audioBridgeActive"].equals (false));

    lines = host.getStatusLines();
    ASSERT_EQ (lines.size(), 2u);
    EXPECT_EQ (lines[1].text, ru (u8"Аудиоканал Velunor отключён"));
    // A second status line is added for the stop, in the muted colour.
    EXPECT_EQ (lines[1].colour, StatusColour::muted);
}

// The largest ring accepted takes a good part of a second to map and read in. The server does
// that without the message-manager lock, so the window's timer keeps ticking meanwhile, and the
// client still gets one reply, sent once the channel is connected.
TEST_F (BridgeStatusCommands, ConnectingTheLargestChannelLeavesTheMessageThreadFree)
{
    // A 10 ms timer below records when the message thread runs while the client waits for the
    // reply.
    start (1, true, false);
    ASSERT_FALSE (HasFatalFailure());

    juce::TemporaryFile channel (".vnab");
    // A ring of maximumCapacity frames: the largest that must be accepted.
    writeChannelFile (channel.getFile(), (juce::uint32) host.getAudioDevice().sampleRate, 1, 0, 0, 0,
                      AudioBridgeReader::maximumCapacity);

    struct Ticker final : juce::Timer
    {
        void timerCallback() override { ticks.push_back (juce::Time::getMillisecondCounterHiRes()); }
        std::vector<double> ticks;
    } ticker;

    ticker.startTimer (10);
    const auto sent = juce::Time::getMillisecondCounterHiRes();
    const auto reply = sendObject (request ({ { "command", "startAudioBridge" }, { "path", channel.getFile().getFullPathName() } }));
    const auto answered = juce::Time::getMillisecondCounterHiRes();
    ticker.stopTimer();

    EXPECT_TRUE (reply["ok"].equals (true)) << errorOf (reply);
    EXPECT_TRUE (reply["audioBridgeActive"].equals (true));
    // The one reply comes after the channel connects, with no interim "pending" answer and no
    // extra path member.
    EXPECT_FALSE (reply.hasProperty ("pending"));
    EXPECT_FALSE (reply.hasProperty ("audioChannelPath"));

    // The longest the message thread went without a tick while the reply was awaited. Holding
    // it for the whole connection (the old way) makes this the connection's full length.
    double previous = sent, longestGap = 0;

    for (auto tick : ticker.ticks)
        if (tick > sent && tick < answered)
        {
            longestGap = juce::jmax (longestGap, tick - previous);
            previous = tick;
        }

    longestGap = juce::jmax (longestGap, answered - previous);
    // A gap under 250 ms shows that the message thread kept running during the connection.
    EXPECT_LT (longestGap, 250.0) << "reply after " << (answered - sent) << " ms";
    // The connection time and the longest gap are recorded in the test report.
    RecordProperty ("connectMs", juce::String (answered - sent, 1).toStdString());
    RecordProperty ("longestTickGapMs", juce::String (longestGap, 1).toStdString());

    // A header claiming more than the maximum is refused without mapping anything.
    juce::TemporaryFile huge (".vnab");
    // 1 << 28 frames is beyond the maximum; the file is sparse, so it takes little disk space.
    writeChannelFile (huge.getFile(), 48000, 1, 0, 0, 0, 1u << 28);
    const auto refused = sendObject (request ({ { "command", "startAudioBridge" }, { "path", huge.getFile().getFullPathName() } }));
    EXPECT_TRUE (refused["ok"].equals (false));
    EXPECT_EQ (errorOf (refused), ru (u8"Версия аудиоканала Velunor не поддерживается"));
    // The refusal leaves the channel that was already connected in place.
    EXPECT_TRUE (refused["audioBridgeActive"].equals (true));   // the channel connected before stays
}

TEST_F (BridgeStatusCommands, AudioChannelNeedsAnAudioDevice)
{
    start (1, false);
    ASSERT_FALSE (HasFatalFailure());

    juce::TemporaryFile channel (".vnab");
    writeChannelFile (channel.getFile(), 48000, 1, 0, 0, 0);
    const auto reply = sendObject (request ({ { "command", "startAudioBridge" }, { "path", channel.getFile().getFullPathName() } }));
    EXPECT_TRUE (reply["ok"].equals (false));
    // With no audio device, a valid channel file is refused and nothing connects.
    EXPECT_EQ (errorOf (reply), ru (u8"Сначала настройте аудиоустройство в Brennic"));
    EXPECT_TRUE (reply["audioBridgeActive"].equals (false));
}

TEST_F (BridgeStatusCommands, MutingInactiveRacksAnswersAtOnceThenShowsAndSaves)
{
    struct Case { const char* json; bool enabled; const char* status; StatusColour colour; };

    const Case cases[] {
        { R"({"command":"setMuteInactiveRacks","enabled":false})", false, u8"Звук всех загруженных плагинов включён", StatusColour::amber },
        { R"({"command":"setMuteInactiveRacks","enabled":true})", true, u8"Звук только у активного плагина", StatusColour::green },
        { R"({"command":"setMuteInactiveRacks"})", false, u8"Звук всех загруженных плагинов включён", StatusColour::amber },
    };

    int saves = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        // Each case starts from the opposite setting, so every request changes the engine's state.
        host.engine.setMuteInactiveRacks (! c.enabled);
        const auto linesBefore = host.getStatusLines().size();

        // Called directly, with no server; the engine setting changes before the call returns.
        const auto reply = host.commands->handleBridgeRequest (juce::JSON::parse (c.json));
        EXPECT_TRUE (reply["ok"].equals (true));
        EXPECT_TRUE (reply["muteInactiveRacks"].equals (c.enabled));
        EXPECT_EQ (host.engine.getMuteInactiveRacks(), c.enabled);

        // The status line and the save come later, on the message thread.
        EXPECT_EQ (host.getStatusLines().size(), linesBefore);
        EXPECT_EQ (host.getSettingsSaves(), saves);

        // Pumping the message thread runs the deferred step, which saves the settings once and
        // adds one status line not marked as posted.
        ASSERT_TRUE (brennic::test::pumpMessagesUntil ([&] { return host.getSettingsSaves() == saves + 1; }, 2000));
        ++saves;
        const auto lines = host.getStatusLines();
        ASSERT_EQ (lines.size(), linesBefore + 1);
        EXPECT_EQ (lines.back().text, ru (c.status));
        EXPECT_EQ (lines.back().colour, c.colour);
        EXPECT_FALSE (lines.back().posted);
    }

    // Gone before the posted step runs: nothing happens.
    host.commands->handleBridgeRequest (juce::JSON::parse (R"({"command":"setMuteInactiveRacks","enabled":true})"));
    host.commands.reset();
    brennic::test::pumpMessagesFor (200);
    EXPECT_EQ (host.getSettingsSaves(), saves);
    EXPECT_TRUE (host.engine.getMuteInactiveRacks());
}

TEST_F (BridgeStatusCommands, MutingOverTheBridge)
{
    start (2, true);
    ASSERT_FALSE (HasFatalFailure());

    // The mute setting is global: the "targetId" is ignored, and the reply names the active rack.
    const auto reply = send (R"({"command":"setMuteInactiveRacks","enabled":false,"targetId":"rack-2"})");
    EXPECT_TRUE (reply["ok"].equals (true));
    EXPECT_TRUE (reply["muteInactiveRacks"].equals (false));
    EXPECT_EQ (reply["targetId"].toString(), "rack-1");
    EXPECT_TRUE (brennic::test::pumpMessagesUntil ([this] { return host.getSettingsSaves() == 1; }, 2000));
}

// Velunor sets the tempo: the standard reply with "tempo" added after it; what is not a tempo
// in range, as a JSON number, is refused in the style of the other commands and changes nothing.
TEST_F (BridgeStatusCommands, SetTempoAnswersWithTheTempoThenShowsAndSaves)
{
    start (1, true);
    ASSERT_FALSE (HasFatalFailure());

    // A successful setTempo reply is the status document with "tempo" added at the end.
    auto withTempo = statusMembers;
    withTempo.push_back ({ "tempo", Kind::number });

    struct Valid { const char* json; double tempo; };

    int saves = 0;

    // 20 and 300 are the inclusive limits and both are accepted; a whole number such as 90 is
    // still reported as a double.
    for (const auto& c : { Valid { R"({"command":"setTempo","bpm":90})", 90.0 },
                           Valid { R"({"command":"setTempo","bpm":174.5})", 174.5 },
                           Valid { R"({"command":"setTempo","bpm":20})", 20.0 },
                           Valid { R"({"command":"setTempo","bpm":300.0})", 300.0 } })
    {
        SCOPED_TRACE (c.json);
        const auto reply = send (c.json);
        expectShape (reply, withTempo, "setTempo");
        EXPECT_TRUE (reply["ok"].equals (true));
        EXPECT_EQ ((double) reply["tempo"], c.tempo);
        EXPECT_EQ (host.engine.getTempo(), c.tempo);

        ASSERT_TRUE (brennic::test::pumpMessagesUntil ([&] { return host.getSettingsSaves() == saves + 1; }, 2000));
        ++saves;
        // The status line shows the tempo with one decimal, for example 174.5 or 90.0.
        EXPECT_EQ (host.getStatusLines().back().text, ru (u8"Темп от Velunor: ") + juce::String (c.tempo, 1) + " BPM");
        EXPECT_EQ (host.getStatusLines().back().colour, StatusColour::green);
    }

    struct Invalid { const char* json; const char* error; };
    const juce::String range = ru (u8"Темп должен быть от 20 до 300 BPM: ");

    // A missing or null bpm is reported as not given. A number out of range, a string, a boolean,
    // an array or an object all get the range message, which ends with the value sent.
    for (const auto& c : { Invalid { R"({"command":"setTempo"})", u8"Не указан темп" },
                           Invalid { R"({"command":"setTempo","bpm":null})", u8"Не указан темп" },
                           Invalid { R"({"command":"setTempo","bpm":19.9})", nullptr },
                           Invalid { R"({"command":"setTempo","bpm":301})", nullptr },
                           Invalid { R"({"command":"setTempo","bpm":-120})", nullptr },
                           Invalid { R"({"command":"setTempo","bpm":"120"})", nullptr },
                           Invalid { R"({"command":"setTempo","bpm":true})", nullptr },
                           Invalid { R"({"command":"setTempo","bpm":[120]})", nullptr },
                           Invalid { R"({"command":"setTempo","bpm":{"value":120}})", nullptr } })
    {
        SCOPED_TRACE (c.json);
        const auto reply = send (c.json);
        expectShape (reply, withError (statusMembers), "setTempo refused");
        EXPECT_TRUE (reply["ok"].equals (false));

        if (c.error != nullptr)
            EXPECT_EQ (reply["error"].toString(), ru (c.error));
        else
            EXPECT_TRUE (reply["error"].toString().startsWith (range)) << reply["error"].toString();

        // The tempo stays at 300, the last value accepted above.
        EXPECT_EQ (host.engine.getTempo(), 300.0);
    }

    // Pumping messages confirms that a refused request schedules no later save.
    brennic::test::pumpMessagesFor (100);
    EXPECT_EQ (host.getSettingsSaves(), saves);

    // The status document itself has no "tempo".
    expectShape (send (R"({"command":"status"})"), statusMembers, "status");
}
