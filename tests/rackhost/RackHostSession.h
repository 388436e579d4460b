#pragma once

#include "rackhost/RackHostProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

namespace brennic::test
{
    /** The built rack process, beside the scanner. */
    inline juce::File rackHostExecutable()
    {
        return appFolder().getChildFile ("Helpers/BrennicRackHost");
    }

    /** A control request from an operation and its fields. */
    inline juce::var rackRequest (const juce::String& op, std::initializer_list<std::pair<const char*, juce::var>> fields = {})
    {
        juce::DynamicObject::Ptr object (new juce::DynamicObject());
        object->setProperty ("op", op);

        for (const auto& field : fields)
            object->setProperty (field.first, field.second);

        return juce::var (object.get());
    }

    /** True when no process of the group is left (ended and reaped). */
    inline bool processGroupIsGone (pid_t group)
    {
        return ::kill (-group, 0) != 0 && errno == ESRCH;
    }

    constexpr int controlTimeoutMs = 20000;

    /** Starts a real rack process and loads a fixture bundle into it. */
    inline ::testing::AssertionResult startRack (RackHostProcess& rack, const juce::String& bundle, double sampleRate, int blockSize)
    {
        juce::String error;

        if (! rack.start (rackHostExecutable(), error))
            return ::testing::AssertionFailure() << "start: " << error;

        const auto loaded = rack.getControl().call (rackRequest ("load", { { "path", fixtureBundle (bundle).getFullPathName() },
                                                                           { "sampleRate", sampleRate },
                                                                           { "blockSize", blockSize } }),
                                                    controlTimeoutMs);

        if (! (bool) loaded["ok"])
            return ::testing::AssertionFailure() << "load: " << juce::JSON::toString (loaded, true);

        // Both slots stereo, as the in-process instance the tests compare with.
        for (int slot = 0; slot < RackChannel::maxSlots; ++slot)
        {
            const auto laidOut = rack.getControl().call (rackRequest ("setBusLayout", { { "slot", slot }, { "inputs", 2 }, { "outputs", 2 } }),
                                                         controlTimeoutMs);

            if (! (bool) laidOut["ok"])
                return ::testing::AssertionFailure() << "setBusLayout: " << juce::JSON::toString (laidOut, true);
        }

        return ::testing::AssertionSuccess();
    }
}
