#include "host/MidiPortMatcher.h"

std::vector<int> MidiPortMatcher::match (const std::vector<Binding>& bindings,
                                         const juce::Array<juce::MidiDeviceInfo>& devices)
{
    std::vector<int> found (bindings.size(), -1);
    std::vector<bool> taken ((size_t) devices.size(), false);

    // First by number, where the number still names the same port: this keeps two identically
    // named controllers apart for as long as their numbers hold.
    for (size_t b = 0; b < bindings.size(); ++b)
    {
        const auto& binding = bindings[b];

        if (binding.identifier.isEmpty())
            continue;

        for (int d = 0; d < devices.size(); ++d)
        {
            const auto& device = devices.getReference (d);

            if (! taken[(size_t) d] && device.identifier == binding.identifier
                && (binding.name.isEmpty() || device.name == binding.name))
            {
                found[b] = d;
                taken[(size_t) d] = true;
                break;
            }
        }
    }

    // Then by name among the ports left over. A name that fits several of them, or that several
    // unfound bindings wait for, is no answer: any choice could put a rack on the wrong pedal.
    const auto unfoundWithName = [&] (const juce::String& name)
    {
        int count = 0;

        for (size_t b = 0; b < bindings.size(); ++b)
            if (found[b] < 0 && bindings[b].name == name)
                ++count;

        return count;
    };

    std::vector<int> byName (bindings.size(), -1);

    for (size_t b = 0; b < bindings.size(); ++b)
    {
        const auto& binding = bindings[b];

        if (found[b] >= 0 || binding.name.isEmpty() || unfoundWithName (binding.name) != 1)
            continue;

        int candidate = -1, candidates = 0;

        for (int d = 0; d < devices.size(); ++d)
        {
            const auto& device = devices.getReference (d);

            if (! taken[(size_t) d] && device.identifier.isNotEmpty() && device.name == binding.name)
            {
                candidate = d;
                ++candidates;
            }
        }

        if (candidates == 1)
            byName[b] = candidate;
    }

    for (size_t b = 0; b < bindings.size(); ++b)
        if (byName[b] >= 0)
            found[b] = byName[b];

    return found;
}
