#pragma once

#include <atomic>

/** The performer's controls that belong to no rack: the MIDI controllers bound to the panic and
    to the tuner, and the tuner's reference pitch.

    The message thread writes them (the settings file, the settings dialog); the MIDI input
    thread reads them for every control change, hence atomics. A controller bound here reaches
    no plug-in, on whichever rack's port it arrives. */
struct StageControls
{
    static constexpr int noController = -1;
    static constexpr double lowestReferenceHz = 430.0, highestReferenceHz = 450.0, defaultReferenceHz = 440.0;

    enum class Command { notBound, none, panic, tuner };

    /** Controller number 0..127, or noController. */
    std::atomic<int> panicController { noController };
    std::atomic<int> tunerController { noController };
    /** The tuner's A4 in Hz, lowestReferenceHz..highestReferenceHz. */
    std::atomic<double> tunerReferenceHz { defaultReferenceHz };

    /** Any thread. What a control change means: notBound when the controller is not one of
        these (it goes to the rack's plug-in), else a press (value 64 and above) commands the
        bound action and a release commands none. */
    Command commandFor (int controller, int value) const noexcept
    {
        const auto press = [value] (Command command) { return value >= 64 ? command : Command::none; };

        if (controller == panicController.load())
            return press (Command::panic);

        if (controller == tunerController.load())
            return press (Command::tuner);

        return Command::notBound;
    }

    /** A controller number as these keep it: 0..127, anything else is noController. */
    static int sanitiseController (int controller) noexcept
    {
        return controller >= 0 && controller <= 127 ? controller : noController;
    }
};
