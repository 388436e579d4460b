/*
 * Converts the settings between plain member values and a juce::var JSON object, and saves such an
 * object through SettingsCheckpoint. toVar writes every key in one fixed insertion order. readFrom
 * walks the same keys back through readNumber and readClampedInt, so a missing, non-finite or
 * out-of-range value becomes a default or a clamped value instead of bad state. save backs up the
 * file's current valid content before it writes the new document, and stops if the backup fails.
 * The static helpers sanitisePresetGainDb and cleanPluginFolders are public, so the same rules can
 * be applied outside reading.
 */
#include "host/SettingsDocument.h"

#include "bridge/BridgeRacks.h"
#include "engine/EngineLimits.h"
#include "engine/TempoPlayHead.h"
#include "host/SettingsCheckpoint.h"

#include <cmath>
#include <optional>

namespace
{
    /** A number from the document, or nothing when the member is missing or not finite. Strings
        and booleans convert the way juce::var converts them. */
    std::optional<double> readNumber (const juce::var& value)
    {
        // Void, undefined, objects and arrays have no meaningful number, so they count as missing
        // rather than converting to some arbitrary value.
        if (value.isVoid() || value.isUndefined() || value.isObject() || value.isArray())
            return std::nullopt;

        const auto number = static_cast<double> (value);

        // Rejects NaN and infinities so that callers fall back to their default, because clamping
        // cannot turn a NaN into a value inside the range.
        if (! std::isfinite (number))
            return std::nullopt;

        return number;
    }

    /** A whole number clamped to lo..hi; the clamp happens on the double so that a huge value in
        the file never reaches an int conversion. */
    std::optional<int> readClampedInt (const juce::var& value, int lo, int hi)
    {
        // Integer and bool vars are clamped as 64-bit values, so 5000000000 for rackCount becomes
        // the top of the range instead of wrapping, and true reads as 1.
        if (value.isInt() || value.isInt64() || value.isBool())
            return (int) juce::jlimit ((juce::int64) lo, (juce::int64) hi, static_cast<juce::int64> (value));

        // Doubles and numeric strings are truncated toward zero and then clamped. With 0..2, 2.9
        // gives 2 and -0.5 gives 0; with 1..numRacks, 1e300 gives numRacks.
        if (auto number = readNumber (value))
            return (int) juce::jlimit ((double) lo, (double) hi, std::trunc (*number));

        // Returns nothing for missing or non-finite input; each caller picks its own default
        // through value_or.
        return std::nullopt;
    }

    // A missing member, or a non-object entry, yields a void var, so the string fields read as
    // empty and the parameter snapshots stay void.
    juce::var stateMember (const juce::var& object, const char* name)
    {
        return object.getProperty (name, {});
    }
}

juce::Result SettingsDocument::save (const juce::File& file, const juce::var& document)
{
    // Void when the file is missing or invalid; in that case no backup is made and any existing
    // ".bak" is left as it was.
    const auto previous = SettingsCheckpoint::read (file);

    if (! previous.isVoid())
    {
        // The backup holds the parsed previous document written out again, not a byte copy of the
        // old file.
        const auto backup = SettingsCheckpoint::writeAtomically (SettingsCheckpoint::backupFileFor (file), previous);

        // Returning here means the settings file itself has not been touched yet.
        if (backup.failed())
            return backup;
    }

    return SettingsCheckpoint::writeAtomically (file, document);
}

float SettingsDocument::sanitisePresetGainDb (double db) noexcept
{
    // Non-finite input gives 0 dB before clamping, which would pass a NaN through unchanged. For
    // example, 12 gives 6 and -40 gives -18.
    if (! std::isfinite (db))
        return 0.0f;

    return (float) juce::jlimit (minimumPresetGainDb, maximumPresetGainDb, db);
}

juce::StringArray SettingsDocument::cleanPluginFolders (const juce::StringArray& folders)
{
    juce::StringArray cleaned;

    for (const auto& folder : folders)
    {
        const auto trimmed = folder.trim();

        // Compares ignoring case against entries already kept, so {" C:/VST ", "c:/vst", ""}
        // becomes {"C:/VST"}.
        if (trimmed.isNotEmpty() && ! cleaned.contains (trimmed, true))
            cleaned.add (trimmed);
    }

    return cleaned;
}

//==============================================================================
juce::var SettingsDocument::toVar() const
{
    // The var takes shared ownership of the object, and properties keep their insertion order,
    // which is the key order the file gets.
    auto* root = new juce::DynamicObject();
    juce::var document (root);

    root->setProperty ("guitarGainDb", guitarGainDb);

    juce::Array<juce::var> gains;

    // The map iterates in ascending identifier order, and every program of each identifier is
    // written.
    for (const auto& [identifier, values] : presetGainsDb)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("pluginIdentifier", identifier);

        juce::Array<juce::var> numbers;
        numbers.ensureStorageAllocated (brennic::numPrograms);

        for (auto value : values)
            numbers.add ((double) value);

        entry->setProperty ("gainsDb", numbers);
        gains.add (juce::var (entry));
    }

    root->setProperty ("presetGains", gains);
    // inputMode and both controllers are clamped on the way out as well, so the file never holds a
    // value that readFrom would have to repair.
    root->setProperty ("inputMode", juce::jlimit (0, 2, inputMode));
    root->setProperty ("muteInactiveRacks", muteInactiveRacks);
    root->setProperty ("preserveTails", preserveTails);
    root->setProperty ("maximumTailSeconds", maximumTailSeconds);
    root->setProperty ("crossfadeMs", crossfadeMs);
    root->setProperty ("bankCrossfadeMs", bankCrossfadeMs);
    root->setProperty ("interfaceScale", interfaceScale);

    juce::Array<juce::var> folders;

    for (const auto& folder : pluginFolders)
        folders.add (folder);

    root->setProperty ("pluginFolders", folders);
    // Kept for the versions that still read it; the diagnostics view always opens collapsed.
    root->setProperty ("diagnosticsExpanded", false);
    root->setProperty ("audioState", audioState);
    root->setProperty ("rackCount", rackCount);

    juce::Array<juce::var> rackList;

    // Writes all numRacks entries whatever rackCount is, so racks beyond the count keep their data
    // in the file. readFrom ignores targetId and matches racks by position.
    for (int rack = 0; rack < brennic::numRacks; ++rack)
    {
        const auto& r = racks[(size_t) rack];
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("targetId", BridgeRacks::targetIdOf (rack));
        entry->setProperty ("pluginIdentifier", r.pluginIdentifier);
        entry->setProperty ("midiIdentifier", r.midiIdentifier);
        entry->setProperty ("midiPortName", r.midiPortName);
        entry->setProperty ("pluginStateA", r.pluginStates[0]);
        entry->setProperty ("pluginStateB", r.pluginStates[1]);
        entry->setProperty ("pluginParametersA", r.pluginParameters[0]);
        entry->setProperty ("pluginParametersB", r.pluginParameters[1]);
        entry->setProperty ("loaded", r.loaded);
        rackList.add (juce::var (entry));
    }

    root->setProperty ("racks", rackList);
    root->setProperty ("panicController", juce::jlimit (-1, 127, panicController));
    root->setProperty ("tunerController", juce::jlimit (-1, 127, tunerController));
    root->setProperty ("tunerReferenceHz", tunerReferenceHz);
    root->setProperty ("tempoBpm", tempoBpm);
    root->setProperty ("tapTempoCc", tapTempoCc);
    root->setProperty ("midiClockPort", midiClockPort);
    root->setProperty ("pluginIsolation", pluginIsolation);
    return document;
}

//==============================================================================
void SettingsDocument::readFrom (const juce::var& document)
{
    // A non-object leaves every member untouched. A missing key inside an object usually resets
    // its member to the default instead.
    auto* object = document.getDynamicObject();

    if (object == nullptr)
        return;

    const auto member = [object] (const char* name) { return object->getProperty (name); };
    const auto has = [object] (const char* name) { return object->hasProperty (name); };

    // A missing gain resets to 0 dB rather than keeping the current value.
    if (auto gain = readNumber (member ("guitarGainDb")))
        guitarGainDb = juce::jlimit (minimumGuitarGainDb, maximumGuitarGainDb, *gain);
    else
        guitarGainDb = 0.0;

    // Merges into the existing map: identifiers absent from the file keep their gains, a new
    // identifier starts at 0 dB for every program, and programs beyond the array's length keep
    // what they had.
    if (auto* gains = member ("presetGains").getArray())
    {
        for (const auto& entry : *gains)
        {
            auto* values = entry.getProperty ("gainsDb", {}).getArray();

            // Entries that are not objects, or that lack a "gainsDb" array, are skipped.
            if (entry.getDynamicObject() == nullptr || values == nullptr)
                continue;

            // A missing identifier becomes the empty string key. A later entry for the same
            // identifier overwrites the programs it lists.
            const auto identifier = entry.getProperty ("pluginIdentifier", {}).toString();
            auto inserted = presetGainsDb.try_emplace (identifier);

            if (inserted.second)
                inserted.first->second.fill (0.0f);

            const int count = juce::jmin (values->size(), brennic::numPrograms);

            for (int k = 0; k < count; ++k)
            {
                const auto& value = values->getReference (k);
                const auto number = readNumber (value);
                // A non-numeric element reads as 0 dB.
                inserted.first->second[(size_t) k] = sanitisePresetGainDb (number.value_or (0.0));
            }
        }
    }

    // For example, 7 gives 2, the string "1" gives 1, and a missing key gives 0.
    inputMode = readClampedInt (member ("inputMode"), 0, 2).value_or (0);

    // Missing means on; a present value converts as juce::var converts to bool.
    muteInactiveRacks = has ("muteInactiveRacks") ? static_cast<bool> (member ("muteInactiveRacks")) : true;
    preserveTails = has ("preserveTails") ? static_cast<bool> (member ("preserveTails")) : true;

    if (auto seconds = readNumber (member ("maximumTailSeconds")))
        maximumTailSeconds = juce::jlimit (shortestTailSeconds, longestTailSeconds, *seconds);
    else
        maximumTailSeconds = 3.0;

    // Unlike its neighbours, a missing or non-finite crossfadeMs keeps the current value.
    if (auto ms = readNumber (member ("crossfadeMs")))
        crossfadeMs = juce::jlimit (minimumCrossfadeMs, maximumCrossfadeMs, *ms);

    if (auto ms = readNumber (member ("bankCrossfadeMs")))
        bankCrossfadeMs = juce::jlimit (minimumBankCrossfadeMs, maximumBankCrossfadeMs, *ms);
    else
        bankCrossfadeMs = 6.0;

    if (auto scale = readNumber (member ("interfaceScale")))
        interfaceScale = juce::jlimit (minimumInterfaceScale, maximumInterfaceScale, *scale);
    else
        interfaceScale = 1.0;

    juce::StringArray folders;

    // Anything other than an array gives an empty folder list.
    if (auto* list = member ("pluginFolders").getArray())
        for (const auto& entry : *list)
            folders.add (entry.toString());

    pluginFolders = cleanPluginFolders (folders);

    audioState = has ("audioState") ? member ("audioState").toString() : juce::String();

    // For example, 0 gives 1 and 9 gives numRacks; a missing value gives 1.
    rackCount = readClampedInt (member ("rackCount"), 1, brennic::numRacks).value_or (1);

    // Racks beyond the list's length, and entries that are not objects, keep their current values.
    if (auto* list = member ("racks").getArray())
    {
        for (int rack = 0; rack < juce::jmin (brennic::numRacks, list->size()); ++rack)
        {
            const auto& entry = list->getReference (rack);

            if (entry.getDynamicObject() == nullptr)
                continue;

            auto& r = racks[(size_t) rack];
            r.pluginIdentifier = stateMember (entry, "pluginIdentifier").toString();
            r.midiIdentifier = stateMember (entry, "midiIdentifier").toString();
            r.midiPortName = stateMember (entry, "midiPortName").toString();
            r.pluginStates[0] = stateMember (entry, "pluginStateA").toString();
            r.pluginStates[1] = stateMember (entry, "pluginStateB").toString();
            r.pluginParameters[0] = stateMember (entry, "pluginParametersA");
            r.pluginParameters[1] = stateMember (entry, "pluginParametersB");
            // Without a "loaded" key, a rack counts as loaded exactly when it names a plug-in.
            r.loaded = entry.hasProperty ("loaded") ? static_cast<bool> (entry["loaded"])
                                                    : r.pluginIdentifier.isNotEmpty();
        }
    }
    else
    {
        // The single-rack version kept its one plug-in at the top level and no slot states.
        racks[0].pluginIdentifier = member ("pluginIdentifier").toString();
        // In this form only rack 0 is set; the other racks keep their values.
        racks[0].loaded = racks[0].pluginIdentifier.isNotEmpty();
    }

    // With rackCount 3, a plug-in in rack 1 and none in rack 2, the count becomes 2. It never
    // falls below 1, and a named but unloaded plug-in still counts.
    while (rackCount > 1 && racks[(size_t) rackCount - 1].pluginIdentifier.isEmpty())
        --rackCount;

    // A number out of the controller range binds nothing rather than the nearest controller.
    const auto controller = [&] (const char* key)
    {
        const auto& value = member (key);

        // Only numeric vars qualify; a string "5" or a bool gives -1, unlike readClampedInt.
        if (! (value.isInt() || value.isInt64() || value.isDouble()))
            return -1;

        const auto number = readNumber (value);
        // 64 gives 64, while 64.5, 128 and -3 all give -1.
        return number && *number >= 0.0 && *number <= 127.0 && *number == std::floor (*number) ? (int) *number : -1;
    };

    panicController = controller ("panicController");
    tunerController = controller ("tunerController");

    if (auto hz = readNumber (member ("tunerReferenceHz")))
        tunerReferenceHz = juce::jlimit (minimumTunerReferenceHz, maximumTunerReferenceHz, *hz);
    else
        tunerReferenceHz = 440.0;
    // A missing or non-finite tempo takes TempoPlayHead's default before its clamp.
    tempoBpm = TempoPlayHead::clampTempo (readNumber (member ("tempoBpm")).value_or (TempoPlayHead::defaultBpm));
    // Clamped rather than rejected, so 200 gives 127, unlike the panic and tuner controllers.
    tapTempoCc = readClampedInt (member ("tapTempoCc"), -1, 127).value_or (-1);
    midiClockPort = has ("midiClockPort") ? member ("midiClockPort").toString() : juce::String();
    pluginIsolation = has ("pluginIsolation") ? static_cast<bool> (member ("pluginIsolation")) : true;
}
