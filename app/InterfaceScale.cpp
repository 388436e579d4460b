/*
 * Reads the interface scale from a settings document, loaded through SettingsCheckpoint when it is
 * read from a file.
 */
#include "app/InterfaceScale.h"
#include "host/SettingsCheckpoint.h"

float InterfaceScale::fromSettings (const juce::var& settings)
{
    static const juce::Identifier key ("interfaceScale");

    if (auto* object = settings.getDynamicObject(); object != nullptr && object->hasProperty (key))
    {
        const auto value = static_cast<float> (static_cast<double> (object->getProperty (key)));
        // jlimit passes a NaN through unchanged, so a non-finite value falls back to the standard
        // 1.0.
        return std::isfinite (value) ? juce::jlimit (minimum, maximum, value) : standard;
    }

    return standard;
}

float InterfaceScale::readFromFile (const juce::File& settingsFile)
{
    return fromSettings (SettingsCheckpoint::load (settingsFile));
}
