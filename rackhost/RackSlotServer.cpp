#include "rackhost/RackSlotServer.h"

#include <pthread.h>
#include <sched.h>

namespace
{
    // How long the thread sleeps on the futex before it looks whether it should stop.
    constexpr std::int64_t stopCheckNs = 100'000'000;

    // Below JACK's own threads (usually 70 to 95), like an audio client's processing.
    constexpr int realtimePriority = 60;
}

RackSlotServer::RackSlotServer (RackChannel& channelToServe, int slotToServe)
    : channel (channelToServe), slot (slotToServe)
{
}

RackSlotServer::~RackSlotServer()
{
    stop();
}

void RackSlotServer::start()
{
    if (thread.joinable())
        return;

    stopping = false;
    thread = std::thread ([this] { serve(); });

    sched_param parameters {};
    parameters.sched_priority = realtimePriority;
    realtime = ::pthread_setschedparam (thread.native_handle(), SCHED_FIFO, &parameters) == 0;
}

void RackSlotServer::stop()
{
    stopping = true;

    if (thread.joinable())
        thread.join();
}

juce::Optional<juce::AudioPlayHead::PositionInfo> RackSlotServer::BlockPlayHead::getPosition() const
{
    if (! transport.hasPosition)
        return {};

    PositionInfo position;
    position.setBpm (transport.bpm);
    position.setPpqPosition (transport.ppqPosition);
    position.setTimeInSamples (transport.timeInSamples);
    position.setTimeInSeconds (0.0);
    position.setTimeSignature (TimeSignature { transport.numerator, transport.denominator });
    position.setIsPlaying (transport.isPlaying);
    return position;
}

void RackSlotServer::setPlugin (juce::AudioPluginInstance* newPlugin)
{
    // Before the first block it runs, so the play head is never changed under its processing.
    if (newPlugin != nullptr)
        newPlugin->setPlayHead (&playHead);

    plugin.store (newPlugin);

    // The block in progress may still run the old one; it is done when busy falls.
    while (busy.load())
        std::this_thread::yield();
}

void RackSlotServer::serve()
{
    const juce::ScopedNoDenormals noDenormals;
    juce::MidiBuffer midi;
    // Room for the fullest MIDI area (each event also carries its position and size), so
    // reading it never allocates.
    midi.ensureSize (static_cast<size_t> (RackChannel::maxMidiEvents) * (RackChannel::maxMidiBytes + 8));
    RackChannel::Request request;

    while (! stopping.load())
    {
        if (! channel.waitForRequest (slot, request, stopCheckNs))
            continue;

        busy = true;

        if (auto* current = plugin.load())
        {
            juce::AudioBuffer<float> buffer (channel.channels (slot), request.numChannels, request.numFrames);
            channel.readMidi (slot, request, midi);
            playHead.transport = request.transport;

            const juce::ScopedTryLock lock (current->getCallbackLock());

            // A block narrower than the plug-in's layout would have it read and write past the
            // channels it was given: such a block goes back untouched.
            const auto needed = juce::jmax (current->getTotalNumInputChannels(), current->getTotalNumOutputChannels());

            if (lock.isLocked() && ! current->isSuspended() && request.numChannels >= needed)
                current->processBlock (buffer, midi);
        }

        busy = false;
        channel.answer (slot, request);
    }
}
