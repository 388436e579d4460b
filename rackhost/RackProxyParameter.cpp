/*
 * Keeps one parameter of a plug-in hosted in a rack process as a clamped atomic value. The
 * constructor takes its fixed traits and first value from a "describe" entry. setValue stores a
 * host change and either sends it through the owning instance on the message thread or flags it
 * unsent for flushUnsentParameters. movedInProcess takes a value the process reported and tells
 * listeners.
 */
#include "rackhost/RackProxyParameter.h"
#include "rackhost/RackProxyInstance.h"

namespace
{
    // A NaN or infinite number gives 0; any other is clamped to 0..1, so 1.7 becomes 1.0 and -0.2
    // becomes 0.0.
    float normalised (const juce::var& number)
    {
        const auto value = (double) number;
        return std::isfinite (value) ? (float) juce::jlimit (0.0, 1.0, value) : 0.0f;
    }
}

RackProxyParameter::RackProxyParameter (RackProxyInstance& ownerInstance, const juce::var& description)
    : owner (ownerInstance),
      identifier (description["id"].toString()),
      name (description["name"].toString()),
      label (description["label"].toString()),
      defaultValue (normalised (description["default"])),
      steps (description.hasProperty ("steps") ? (int) description["steps"] : juce::AudioProcessor::getDefaultNumParameterSteps()),
      discrete ((bool) description["discrete"]),
      automatable (description.hasProperty ("automatable") ? (bool) description["automatable"] : true),
      value (normalised (description["value"]))
{
}

void RackProxyParameter::setValue (float newValue)
{
    // A non-finite value is dropped, so the cache and the process never see NaN.
    if (! std::isfinite (newValue))
        return;

    value.store (juce::jlimit (0.0f, 1.0f, newValue), std::memory_order_relaxed);

    // The control line belongs to the message thread; anywhere else the value waits for the
    // next poll rather than making this thread wait for the process.
    if (juce::MessageManager::existsAndIsLockedByCurrentThread())
        owner.sendParameter (getParameterIndex(), getValue());
    else
        unsent.store (true);
}

juce::String RackProxyParameter::getName (int maximumLength) const
{
    return name.substring (0, maximumLength);
}

float RackProxyParameter::getValueForText (const juce::String& text) const
{
    return juce::jlimit (0.0f, 1.0f, text.getFloatValue());
}

void RackProxyParameter::movedInProcess (float newValue)
{
    if (! std::isfinite (newValue))
        return;

    value.store (juce::jlimit (0.0f, 1.0f, newValue), std::memory_order_relaxed);
    // Listeners get the clamped value that was stored, not the raw argument.
    sendValueChangedMessageToListeners (getValue());
}
