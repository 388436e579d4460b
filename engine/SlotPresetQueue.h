#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

/** One slot's queue of presets and controller values on their way to its plug-in, and what the
    slot published about them: the program its plug-in was last told and the generation of the
    last preset whose delivery completed.

    A preset is a program change followed, a fixed delay later, by its controllers; its
    generation is published once the controllers went out (and, with settle, no earlier than
    that delay after the program change). A preset queued while another waits replaces it.

    Threads. add and addControlChange run on any thread and spin briefly on the queue's lock.
    collect, publishProgramSent and complete run on the audio thread, which only ever tries the
    lock. clear, drop and reserve run while the slot's gate is held, so the audio thread is not
    in any of this. The queries are lock-free and safe from any thread. */
class SlotPresetQueue
{
public:
    SlotPresetQueue() = default;

    /** +1 every time the slot's instance is exchanged or removed (clear). */
    std::uint64_t getSerial() const noexcept                 { return serial.load(); }
    /** Generation of the last preset whose delivery completed; 0 after clear. */
    std::uint64_t getAppliedGeneration() const noexcept      { return appliedGeneration.load(); }
    /** Program (1..128) the plug-in was last told; 0 = none since it was loaded. */
    int getProgram() const noexcept                          { return currentProgram.load(); }

    /** Queues program (clamped to 1..128) and its controllers under generation, unless the
        serial moved on from serialSeen (the plug-in was exchanged meanwhile). Returns the
        generation, or 0 when nothing was queued. */
    std::uint64_t add (std::uint64_t serialSeen, std::uint64_t generation, int program,
                       const std::vector<std::pair<int, int>>& controllers, bool settle);

    /** Queues one controller value; while a preset is pending or in delivery it follows that
        preset's controllers. Nothing when the serial moved on from serialSeen. */
    void addControlChange (std::uint64_t serialSeen, int controller, int value);

    /** Audio thread: fills the block's MIDI (getBlockMidi) from the queue. A pending preset is
        handed to presetMustWait first (under the queue's lock): when it returns true the preset
        stays queued and is looked at again next block. controllerDelaySamples is how long a
        preset's controllers wait after its program change. */
    template <typename PresetMustWait>
    void collect (PresetMustWait&& presetMustWait, int controllerDelaySamples);

    /** Audio thread: the MIDI for the plug-in's current block. */
    juce::MidiBuffer& getBlockMidi() noexcept                { return blockMidi; }
    bool hasBlockMidi() const noexcept                       { return ! blockMidi.isEmpty(); }
    /** Audio thread: a preset is on its way (its program went out, completion is not published). */
    bool hasPresetInFlight() const noexcept                  { return inFlightGeneration != 0; }

    /** Audio thread, before the plug-in is given the block's MIDI (it may change the buffer):
        publishes the last program change in it, if any. */
    void publishProgramSent() noexcept;

    /** Audio thread, after the plug-in processed the block's MIDI: empties it, counts
        numSamples off the controller delay and publishes a preset whose delivery is complete. */
    void complete (int numSamples) noexcept;

    /** Slot's gate held: the plug-in was exchanged. Everything queued or in flight is dropped,
        the serial moves on and the published generation and program become 0. */
    void clear();

    /** Slot's gate held: everything queued or in flight is dropped, but the plug-in keeps its
        program, so what it last applied stays published. */
    void drop();

    /** Slot's gate held: room for bytes of MIDI in every buffer, so the audio thread never
        grows them. */
    void reserve (int bytes);

private:
    void dropUnderLock();

    // Guarded by lock, except blockMidi and the in-flight part (audio thread, or a caller
    // holding the slot's gate).
    juce::SpinLock lock;
    std::atomic<bool> hasWork { false };   // set by writers: the audio thread need not try the lock otherwise
    juce::MidiBuffer immediateMidi, presetControllers, deferredControllers, blockMidi;
    std::uint64_t pendingGeneration = 0;
    bool pendingSettle = false;
    int pendingProgram = 0;
    std::uint64_t inFlightGeneration = 0;
    int appliedProgram = 0;
    int controllerDelay = 0;

    std::atomic<std::uint64_t> serial { 0 };
    std::atomic<std::uint64_t> appliedGeneration { 0 };
    std::atomic<int> currentProgram { 0 };

    JUCE_DECLARE_NON_COPYABLE (SlotPresetQueue)
};

template <typename PresetMustWait>
void SlotPresetQueue::collect (PresetMustWait&& presetMustWait, int controllerDelaySamples)
{
    blockMidi.clear();

    // Nothing was queued since the queue was last emptied and no controllers wait: the lock
    // would only confirm that. (A writer that comes in right now is seen in the next block,
    // exactly as if it had held the lock.)
    if (! hasWork.load() && deferredControllers.isEmpty())
        return;

    // One try only: a writer holds the lock for a few appends, and the queue is looked at
    // again in the next block.
    const juce::SpinLock::ScopedTryLockType queue (lock);

    if (! queue.isLocked())
        return;

    // Everything queued so far is taken below (or, for a preset held back, looked at again
    // next block), so the flag is raised again only by new writes.
    hasWork.store (false);

    if (pendingGeneration != 0)
    {
        if (presetMustWait())
        {
            hasWork.store (true);
            return;
        }

        blockMidi.swapWith (immediateMidi);
        immediateMidi.clear();
        deferredControllers.clear();
        deferredControllers.swapWith (presetControllers);
        presetControllers.clear();

        inFlightGeneration = pendingGeneration;
        appliedProgram = pendingProgram;
        controllerDelay = (pendingSettle || ! deferredControllers.isEmpty()) ? controllerDelaySamples : 0;
        pendingGeneration = 0;
        pendingSettle = false;
        pendingProgram = 0;
        return;
    }

    if (deferredControllers.isEmpty())
    {
        blockMidi.swapWith (immediateMidi);
        immediateMidi.clear();
    }
    else if (controllerDelay > 0)
    {
        // Controllers queued while a preset's controllers wait must not overtake them.
        deferredControllers.addEvents (immediateMidi, 0, -1, 0);
        immediateMidi.clear();
    }
    else
    {
        blockMidi.swapWith (deferredControllers);
        deferredControllers.clear();
        blockMidi.addEvents (immediateMidi, 0, -1, 0);
        immediateMidi.clear();
    }
}
