/*
 * Implements the slot's preset queue. Writers fill immediateMidi and presetControllers under the
 * spin lock. collect moves these into blockMidi or deferredControllers. complete publishes a
 * preset's generation once its controllers went out and its delay ran down.
 */
#include "engine/SlotPresetQueue.h"

#include "engine/EngineLimits.h"

namespace
{
    /** The program byte (0..127) of the last program change in midi, or -1 when it has none. */
    int lastProgramChangeIn (const juce::MidiBuffer& midi) noexcept
    {
        // Later program changes overwrite earlier ones: 0xC3 0x05 followed by 0xC0 0x09 gives 9.
        int program = -1;

        for (const auto metadata : midi)
        {
            const auto* data = metadata.data;

            if (metadata.numBytes >= 2 && (data[0] & 0xf0) == 0xc0)
                program = data[1] & 0x7f;
        }

        return program;
    }
}

std::uint64_t SlotPresetQueue::add (std::uint64_t serialSeen, std::uint64_t generation, int program,
                                    const std::vector<std::pair<int, int>>& controllers, bool settle)
{
    const juce::SpinLock::ScopedLockType queue (lock);

    // The plug-in was exchanged since the caller looked: the preset was meant for the old one.
    if (serial.load() != serialSeen)
        return 0;

    immediateMidi.clear();
    presetControllers.clear();
    // Clearing first lets a new preset replace one still waiting; program 1 goes out as byte 0,
    // and anything below 1 also goes out as 0.
    immediateMidi.addEvent (juce::MidiMessage::programChange (1, juce::jlimit (0, 127, program - 1)), 0);

    for (const auto& [number, value] : controllers)
        presetControllers.addEvent (juce::MidiMessage::controllerEvent (1, juce::jlimit (0, 127, number),
                                                                        juce::jlimit (0, 127, value)), 0);

    pendingGeneration = generation;
    pendingSettle = settle;
    pendingProgram = juce::jlimit (1, brennic::numPrograms, program);
    hasWork.store (true);
    return generation;
}

void SlotPresetQueue::addControlChange (std::uint64_t serialSeen, int controller, int value)
{
    const juce::SpinLock::ScopedLockType queue (lock);

    if (serial.load() != serialSeen)
        return;

    const auto message = juce::MidiMessage::controllerEvent (1, juce::jlimit (0, 127, controller), juce::jlimit (0, 127, value));
    (pendingGeneration != 0 ? presetControllers : immediateMidi).addEvent (message, 0);
    hasWork.store (true);
}

void SlotPresetQueue::publishProgramSent() noexcept
{
    const int program = lastProgramChangeIn (blockMidi);

    // Stored as program + 1, so 0 keeps meaning none.
    if (program >= 0)
        currentProgram.store (program + 1);
}

void SlotPresetQueue::complete (int numSamples) noexcept
{
    blockMidi.clear();

    const auto before = controllerDelay;
    controllerDelay = juce::jmax (0, before - numSamples);

    // With a delay of 300 and blocks of 256, the first block leaves 44 and publishes nothing; the
    // next gives 44 - 256 < 1, and publishes once collect has emptied deferredControllers into a
    // block.
    if (inFlightGeneration != 0 && deferredControllers.isEmpty() && before - numSamples < 1)
    {
        currentProgram.store (appliedProgram);
        appliedGeneration.store (inFlightGeneration);
        inFlightGeneration = 0;
        appliedProgram = 0;
    }
}

void SlotPresetQueue::clear()
{
    const juce::SpinLock::ScopedLockType queue (lock);
    // The serial moves under the lock, so an add that read the old serial is refused from here on.
    serial.fetch_add (1);
    dropUnderLock();
    appliedGeneration.store (0);
    currentProgram.store (0);
}

void SlotPresetQueue::drop()
{
    const juce::SpinLock::ScopedLockType queue (lock);
    dropUnderLock();
}

void SlotPresetQueue::dropUnderLock()
{
    immediateMidi.clear();
    presetControllers.clear();
    deferredControllers.clear();
    blockMidi.clear();
    pendingGeneration = 0;
    pendingSettle = false;
    pendingProgram = 0;
    inFlightGeneration = 0;
    appliedProgram = 0;
    controllerDelay = 0;
    hasWork.store (false);
}

void SlotPresetQueue::reserve (int bytes)
{
    // These two belong to the audio thread and are sized without the lock; the writers' buffers
    // need it.
    blockMidi.ensureSize ((size_t) bytes);
    deferredControllers.ensureSize ((size_t) bytes);

    const juce::SpinLock::ScopedLockType queue (lock);
    immediateMidi.ensureSize ((size_t) bytes);
    presetControllers.ensureSize ((size_t) bytes);
}
