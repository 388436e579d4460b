/*
 * Mirrors one hosted plug-in's normalised parameter values in an array of atomics, so any
 * reporting thread can update them without locks, and turns them into or checks them against a var
 * snapshot document. The constructor records ids and values and only then registers as listener;
 * the two listener callbacks then update values, fullStatePending and revision. snapshot() reads
 * the revision before the values, applySnapshot validates a whole document against an instance
 * before setting anything, and recordFullStateCaptured resynchronises everything after a capture.
 * detach() clears the processor pointer, which also ends recordFullStateCaptured's matching.
 */
#include "engine/PluginParameterJournal.h"

#include <cmath>

// The value array holds at least one element even when the plug-in has no parameters.
// parameterCount and parameterIds both come from the same getParameters() list, so index i means
// the same parameter in both.
PluginParameterJournal::PluginParameterJournal (juce::AudioPluginInstance& instance, juce::String identifier,
                                                bool fullStatePendingAtStart, bool parameterRecoveryRejectedAtStart)
    : pluginIdentifier (std::move (identifier)),
      parameterCount (instance.getParameters().size()),
      parameterIds (idsOf (instance)),
      processor (&instance),
      values (new std::atomic<float>[(size_t) juce::jmax (1, parameterCount)])
{
    const auto& parameters = instance.getParameters();

    for (int i = 0; i < parameterCount; ++i)
        values[(size_t) i].store (parameters[i]->getValue());

    // Either flag makes a full-state capture pending; only recordFullStateCaptured clears both.
    fullStatePending.store (fullStatePendingAtStart || parameterRecoveryRejectedAtStart);
    parameterRecoveryRejected.store (parameterRecoveryRejectedAtStart);

    // Listening starts last, so no report can see a half-built journal.
    instance.addListener (this);
}

PluginParameterJournal::~PluginParameterJournal()
{
    detach();
}

juce::StringArray PluginParameterJournal::idsOf (juce::AudioPluginInstance& instance)
{
    juce::StringArray ids;
    const auto& parameters = instance.getParameters();

    for (int i = 0; i < parameters.size(); ++i)
        ids.add (parameterId (*parameters[i], i));

    return ids;
}

juce::String PluginParameterJournal::parameterId (const juce::AudioProcessorParameter& parameter, int index)
{
    // A parameter that is not a hosted parameter, or has an empty id, falls back to its position
    // and name: index 3 named "Gain" gives "index:3:Gain", with the name cut to 256 characters.
    if (auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*> (&parameter))
    {
        const auto id = hosted->getParameterID();

        if (id.isNotEmpty())
            return id;
    }

    return "index:" + juce::String (index) + ":" + parameter.getName (256);
}

void PluginParameterJournal::audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue)
{
    // A NaN or infinite value would otherwise survive the clamp below; an in-range value like 1.2
    // is stored as 1.0.
    if (parameterIndex < 0 || parameterIndex >= parameterCount || ! std::isfinite (newValue))
        return;

    values[(size_t) parameterIndex].store (juce::jlimit (0.0f, 1.0f, newValue));
    // The revision is bumped after the store, so a reader that sees the new revision also sees the
    // value.
    revision.fetch_add (1);
}

void PluginParameterJournal::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    // The revision is counted here too, so a checkpoint notices that the flag changed.
    if (details.parameterInfoChanged || details.programChanged || details.nonParameterStateChanged)
    {
        fullStatePending.store (true);
        revision.fetch_add (1);
    }
}

float PluginParameterJournal::getValue (int index) const noexcept
{
    return juce::isPositiveAndBelow (index, parameterCount) ? values[(size_t) index].load() : 0.0f;
}

juce::var PluginParameterJournal::snapshot() const
{
    // While rejected, no document is produced at all, not even one with fullStatePending set.
    if (parameterRecoveryRejected.load())
        return {};

    // The revision is read before the values: a snapshot may then hold values newer than its
    // revision, never older, so a later checkpoint never skips a change.
    const auto currentRevision = revision.load();

    juce::Array<juce::var> parameters;
    parameters.ensureStorageAllocated (parameterCount);

    for (int i = 0; i < parameterCount; ++i)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("id", parameterIds[i]);
        entry->setProperty ("value", (double) values[(size_t) i].load());
        parameters.add (juce::var (entry));
    }

    auto* document = new juce::DynamicObject();
    document->setProperty ("schema", 1);
    document->setProperty ("pluginIdentifier", pluginIdentifier);
    document->setProperty ("revision", (juce::int64) currentRevision);
    document->setProperty ("fullStatePending", fullStatePending.load());
    document->setProperty ("parameters", parameters);
    return juce::var (document);
}

bool PluginParameterJournal::applySnapshot (juce::AudioPluginInstance& instance, const juce::var& snapshotValue,
                                            const juce::String& identifier)
{
    if (snapshotValue.isVoid())
        return false;

    auto* document = snapshotValue.getDynamicObject();

    // Anything that is present but not an object counts as rejected, unlike a void snapshot.
    if (document == nullptr)
        return true;

    const auto& schema = document->getProperty ("schema");

    // "Converts to the integer 1": a number or numeric text whose integer value is 1.
    if (! (schema.isInt() || schema.isInt64() || schema.isDouble() || schema.isBool() || schema.isString())
        || (int) schema != 1)
        return true;

    // A snapshot saved for another plug-in is never applied to this one.
    if (document->getProperty ("pluginIdentifier").toString() != identifier)
        return true;

    const auto* entries = document->getProperty ("parameters").getArray();

    if (entries == nullptr)
        return true;

    const auto& parameters = instance.getParameters();

    // The parameter count must match exactly, so entry i can be checked against parameter i.
    if (entries->size() != parameters.size())
        return true;

    // Everything is checked before anything is applied: a snapshot is used whole or not at all.
    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* entry = entries->getReference (i).getDynamicObject();

        if (entry == nullptr)
            return true;

        if (! entry->hasProperty ("id") || entry->getProperty ("id").toString() != parameterId (*parameters[i], i))
            return true;

        const auto& value = entry->getProperty ("value");

        // Values must be numbers, unlike the schema: text or a bool is rejected here.
        if (! (value.isInt() || value.isInt64() || value.isDouble()))
            return true;

        const auto number = (double) value;

        if (! std::isfinite (number) || number < 0.0 || number > 1.0)
            return true;
    }

    for (int i = 0; i < parameters.size(); ++i)
    {
        // Every entry was validated above, so the object and its value are present and in 0..1.
        // Only parameters whose value differs are set, so unchanged ones raise no host
        // notification.
        const auto value = (float) (double) entries->getReference (i).getDynamicObject()->getProperty ("value");

        if (value != parameters[i]->getValue())
            parameters[i]->setValueNotifyingHost (value);
    }

    // False means the snapshot was accepted and applied.
    return false;
}

bool PluginParameterJournal::recordFullStateCaptured (juce::AudioPluginInstance& instance)
{
    // A detached journal holds a null pointer and never matches, so it refuses the capture.
    if (processor.load() != &instance)
        return false;

    const auto& parameters = instance.getParameters();

    if (parameters.size() != parameterCount)
        return false;

    // The ids are compared in order: a reordered parameter set counts as changed.
    for (int i = 0; i < parameterCount; ++i)
        if (parameterId (*parameters[i], i) != parameterIds[i])
            return false;

    for (int i = 0; i < parameterCount; ++i)
        values[(size_t) i].store (parameters[i]->getValue());

    fullStatePending.store (false);
    parameterRecoveryRejected.store (false);
    revision.fetch_add (1);
    return true;
}

void PluginParameterJournal::detach()
{
    // Because of the exchange, only the first call sees the instance and removes the listener;
    // every later call finds null.
    if (auto* instance = processor.exchange (nullptr))
        instance->removeListener (this);
}
