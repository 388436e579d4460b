#include "PartTestSupport.h"
#include "host/AudioSession.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <atomic>
#include <functional>
#include <vector>

using namespace brennic::test;

namespace
{
    juce::String text (const char* utf8)   { return juce::String::fromUTF8 (utf8); }

    /** A processor that only counts the blocks it is given. */
    class CountingProcessor final : public juce::AudioProcessor
    {
    public:
        CountingProcessor()
            : juce::AudioProcessor (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo())
                                                     .withOutput ("Out", juce::AudioChannelSet::stereo())) {}

        const juce::String getName() const override                        { return "counting"; }
        void prepareToPlay (double, int) override                          {}
        void releaseResources() override                                   {}
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override   { ++blocks; }
        double getTailLengthSeconds() const override                       { return 0.0; }
        bool acceptsMidi() const override                                  { return false; }
        bool producesMidi() const override                                 { return false; }
        juce::AudioProcessorEditor* createEditor() override                { return nullptr; }
        bool hasEditor() const override                                    { return false; }
        int getNumPrograms() override                                      { return 1; }
        int getCurrentProgram() override                                   { return 0; }
        void setCurrentProgram (int) override                              {}
        const juce::String getProgramName (int) override                   { return {}; }
        void changeProgramName (int, const juce::String&) override         {}
        void getStateInformation (juce::MemoryBlock&) override             {}
        void setStateInformation (const void*, int) override               {}

        std::atomic<int> blocks { 0 };
    };

    /** Counts the device's callbacks: proof that the device runs while nothing else is fed. */
    class CountingCallback final : public juce::AudioIODeviceCallback
    {
    public:
        void audioDeviceIOCallbackWithContext (const float* const*, int, float* const*, int, int,
                                               const juce::AudioIODeviceCallbackContext&) override   { ++callbacks; }
        void audioDeviceAboutToStart (juce::AudioIODevice*) override   {}
        void audioDeviceStopped() override                             {}

        std::atomic<int> callbacks { 0 };
    };

    /** A session on a JACK server of the test's own (started when the test says so), its
        restore attempts held until the test runs them, and what it reported counted. */
    class AudioSessionTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            session.savedSetup = [this] { return savedSetup; };
            session.keepSetup = [this] { ++keeps; };
            session.onSettled = [this] { ++settles; };
            session.onDevicesReopened = [this] { ++reopens; };
            session.attach (processor);
        }

        void TearDown() override
        {
            session.stopListening();
            session.detachProcessor();
        }

        /** Runs the one restore attempt waiting; false when none waits. */
        bool runHeldAttempt()
        {
            if (held.size() != 1)
                return false;

            auto attempt = std::move (held.front());
            held.clear();
            attempt();
            return true;
        }

        static juce::String jackSetup()
        {
            return "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" audioInputDeviceName=\"system\""
                   " audioDeviceRate=\"48000.0\" audioDeviceBufferSize=\"256\"/>";
        }

        JackDummyServer server { "bas" + std::to_string (::getpid()) };
        ScopedJackServerName useServer { server.getServerName() };
        RecordingStatus status;
        std::vector<std::function<void()>> held;
        std::vector<int> delays;
        AudioSession session { status, 750, [this] (int delayMs, std::function<void()> attempt)
                               {
                                   delays.push_back (delayMs);
                                   held.push_back (std::move (attempt));
                               } };
        CountingProcessor processor;
        juce::String savedSetup;
        int keeps = 0, settles = 0, reopens = 0;
    };
}

// The saved interface is switched on between two attempts: the failed attempt keeps nothing and
// settles nothing, the next one opens it, says so and keeps it, and the audio reaches the
// processor. Nothing is saved while an attempt has the device manager half set up.
TEST_F (AudioSessionTest, ARestoreOpensTheSavedInterfaceOnceItAppearsAndOnlyThenKeepsIt)
{
    savedSetup = jackSetup();
    session.restoreAfter (100);
    ASSERT_EQ (delays, std::vector<int> { 100 });

    ASSERT_TRUE (runHeldAttempt());
    EXPECT_FALSE (session.isDeviceOpen());
    EXPECT_TRUE (session.isReady());
    EXPECT_EQ (session.getRestoreAttempts(), 1);
    EXPECT_EQ (status.lastText(), text (u8"Аудиоинтерфейс ещё не готов. Повторяю подключение..."));
    EXPECT_EQ (status.lastColour(), StatusColour::amber);
    EXPECT_EQ (keeps, 0);
    EXPECT_EQ (settles, 0);
    EXPECT_EQ (reopens, 1) << "the MIDI inputs the attempt closed were not reopened";
    EXPECT_TRUE (session.setupToKeep().isEmpty());
    ASSERT_EQ (delays, (std::vector<int> { 100, 750 }));

    ASSERT_TRUE (server.start());
    ASSERT_TRUE (runHeldAttempt());
    EXPECT_TRUE (session.isDeviceOpen());
    EXPECT_EQ (session.getRestoreAttempts(), 0);
    EXPECT_EQ (settles, 1);
    EXPECT_GE (keeps, 1);
    EXPECT_TRUE (held.empty());
    EXPECT_TRUE (session.setupToKeep().contains ("deviceType=\"JACK\"")) << session.setupToKeep();
    EXPECT_EQ (session.getDeviceManager().getCurrentAudioDeviceType(), "JACK");
    EXPECT_TRUE (pumpMessagesUntil ([this] { return processor.blocks.load() > 0; }, 5000));

    // A second restore finds the device open and leaves it so.
    auto* device = session.getDeviceManager().getCurrentAudioDevice();
    session.restore();
    EXPECT_EQ (session.getDeviceManager().getCurrentAudioDevice(), device);
    EXPECT_EQ (settles, 2);
    EXPECT_TRUE (held.empty());
}

// Once the set-up is settled every device change is the performer's: an opened device and a
// closed one are each reported and kept; after stopListening nothing more is heard, and after
// detachProcessor no block reaches the processor.
TEST_F (AudioSessionTest, ThePerformersDeviceChangesAreReportedAndKept)
{
    ASSERT_TRUE (server.start());
    session.markReady();

    struct Case { const char* name; bool open; const char* status; StatusColour colour; };

    for (const auto& c : { Case { "a device opened", true, u8"Аудиовход и выход готовы", StatusColour::green },
                           Case { "the device closed", false, u8"Выберите вход и выход в настройках звука", StatusColour::amber } })
    {
        SCOPED_TRACE (c.name);
        const auto keepsBefore = keeps;
        status.messages.clear();

        if (c.open)
        {
            const auto xml = juce::parseXML (jackSetup());
            ASSERT_TRUE (session.getDeviceManager().initialise (2, 2, xml.get(), false).isEmpty());
        }
        else
        {
            session.getDeviceManager().closeAudioDevice();
        }

        ASSERT_TRUE (pumpMessagesUntil ([this] { return ! status.messages.empty(); }, 5000));
        EXPECT_EQ (status.lastText(), text (c.status));
        EXPECT_EQ (status.lastColour(), c.colour);
        EXPECT_GT (keeps, keepsBefore);
        EXPECT_EQ (session.isDeviceOpen(), c.open);
        EXPECT_EQ (session.setupToKeep().isNotEmpty(), c.open);
    }

    // Nothing more is heard, and no block reaches the processor, while the device runs on.
    session.stopListening();
    session.detachProcessor();
    status.messages.clear();
    const auto keepsBefore = keeps;
    const auto blocks = processor.blocks.load();
    CountingCallback running;
    session.getDeviceManager().addAudioCallback (&running);
    const auto xml = juce::parseXML (jackSetup());
    ASSERT_TRUE (session.getDeviceManager().initialise (2, 2, xml.get(), false).isEmpty());
    session.getDeviceManager().dispatchPendingMessages();
    EXPECT_TRUE (pumpMessagesUntil ([&running] { return running.callbacks.load() >= 20; }, 5000));
    session.getDeviceManager().removeAudioCallback (&running);

    EXPECT_TRUE (status.messages.empty());
    EXPECT_EQ (keeps, keepsBefore);
    EXPECT_EQ (processor.blocks.load(), blocks);
}
