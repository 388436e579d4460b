#pragma once

#include "host/SettingsDocument.h"

/** The two documents the settings writer alternates between: full settings documents with two
    loaded racks whose slot states are large enough (about 70 KB each document) that a save
    takes a while, so that a kill at a random moment often lands inside one. */
struct SettingsWriterDocuments
{
    static juce::var make (int which)
    {
        SettingsDocument document;
        document.guitarGainDb = which == 0 ? -3.0 : 4.5;
        document.rackCount = 2;

        for (int rack = 0; rack < 2; ++rack)
        {
            auto& r = document.racks[(size_t) rack];
            r.pluginIdentifier = "/usr/lib/vst3/Example" + juce::String (rack) + ".vst3";
            r.loaded = true;

            for (int slot = 0; slot < 2; ++slot)
            {
                juce::MemoryBlock state (12000);
                juce::Random (1000 * which + 10 * rack + slot).fillBitsRandomly (state.getData(), state.getSize());

                r.pluginStates[(size_t) slot] = state.toBase64Encoding();
            }
        }

        return document.toVar();
    }
};
