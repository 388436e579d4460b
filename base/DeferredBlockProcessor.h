#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** A plug-in instance whose block can be handed over first and collected later, because the
    work happens elsewhere (a rack process of its own). The engine hands every such slot its
    block before it collects any, so the racks' processes run at the same time on different
    cores instead of one after another.

    An instance that implements this is still an ordinary juce::AudioPluginInstance:
    processBlock does beginBlock and then finishBlock, so every other caller keeps working.

    Thread contract: the audio thread, in pairs: beginBlock, then (before any other call on the
    instance) finishBlock with the same buffer. Neither allocates, locks or waits beyond the
    instance's own deadline. */
class DeferredBlockProcessor
{
public:
    virtual ~DeferredBlockProcessor() = default;

    /** Hands the block (audio and MIDI) over. The buffer keeps its channels and samples until
        finishBlock; the MIDI is copied and may be cleared at once. */
    virtual void beginBlock (const juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept = 0;

    /** Waits, up to the instance's deadline, for the output of the block begun and writes it
        into buffer (the one given to beginBlock). Output that did not come in time is silence,
        faded so it does not click. */
    virtual void finishBlock (juce::AudioBuffer<float>& buffer) noexcept = 0;
};
