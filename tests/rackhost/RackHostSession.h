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

    /** True when no process of the group is left running. A member the rack process started
        and that was reparented when it ended may stay a zombie until the system's init reaps
        it (some containers' init never does): it runs nothing and holds nothing, so it counts
        as gone. */
    inline bool processGroupIsGone (pid_t group)
    {
        if (::kill (-group, 0) != 0 && errno == ESRCH)
            return true;

        for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
        {
            if (! entry.getFileName().containsOnly ("0123456789"))
                continue;

            // "pid (name) state ppid pgrp ...": the name may hold spaces and parentheses.
            const auto stat = entry.getChildFile ("stat").loadFileAsString();
            const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), true);

            if (fields.size() > 2 && fields[2].getIntValue() == group && fields[0] != "Z")
                return false;
        }

        return true;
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
