#pragma once

#include "engine/EngineLimits.h"
#include <juce_core/juce_core.h>
#include <array>
#include <map>

/** The content of settings.json as plain values, and its conversion to and from JSON.

    MainComponent copies its state into one of these to save and reads one back at start-up;
    the document's rules (key order, clamps, defaults, the old single-rack form, dropping trailing
    empty racks) live here so they can be checked without a window, an engine or a device.

    Reading applies a document over the current values: a missing key keeps or resets a value as
    the settings file has always done (see readFrom). Writing always emits every key, in a fixed
    order, and always three racks. */
struct SettingsDocument
{

    /** Per plug-in identifier: the preset gain in dB of programs 1..128 (index = program - 1).
        Ordered, so the file lists them in ascending identifier order. */
    using PresetGains = std::map<juce::String, std::array<float, brennic::numPrograms>>;

    /** One rack as the file stores it. Slot arrays are indexed 0 = A, 1 = B. */
    struct Rack
    {
        juce::String pluginIdentifier;
        juce::String midiIdentifier;
        /** The name the bound MIDI port had; with the identifier it finds the same controller
            again after its number changed (empty in files written before names were kept). */
        juce::String midiPortName;
        std::array<juce::String, 2> pluginStates;     // MemoryBlock::toBase64Encoding text; empty = none
        std::array<juce::var, 2> pluginParameters;    // parameter snapshots, kept as they are
        bool loaded = false;
    };

    static constexpr double minimumGuitarGainDb = -60.0, maximumGuitarGainDb = 6.0;
    static constexpr double minimumPresetGainDb = -18.0, maximumPresetGainDb = 6.0;
    static constexpr double shortestTailSeconds = 0.5, longestTailSeconds = 10.0;
    static constexpr double minimumCrossfadeMs = 10.0, maximumCrossfadeMs = 500.0;
    static constexpr double minimumBankCrossfadeMs = 2.0, maximumBankCrossfadeMs = 30.0;
    static constexpr double minimumInterfaceScale = 0.85, maximumInterfaceScale = 1.15;
    static constexpr double minimumTunerReferenceHz = 430.0, maximumTunerReferenceHz = 450.0;

    double guitarGainDb = 0.0;
    PresetGains presetGainsDb;
    int inputMode = 0;                      // 0 left, 1 right, 2 left + right
    bool muteInactiveRacks = true;
    bool preserveTails = true;
    double maximumTailSeconds = 3.0;
    double crossfadeMs = 60.0;
    double bankCrossfadeMs = 6.0;
    double interfaceScale = 1.0;
    juce::StringArray pluginFolders;
    juce::String audioState;                // the device manager's DEVICESETUP XML as text
    int rackCount = 1;
    std::array<Rack, brennic::numRacks> racks;
    /** The foot controllers' control change numbers for the panic and the tuner, -1 for none. */
    int panicController = -1;
    int tunerController = -1;
    /** The tuner's A4, 430..450 Hz. */
    double tunerReferenceHz = 440.0;

    // The tempo, and its MIDI sources; written after "racks", so older readers are not disturbed.
    double tempoBpm = 120.0;                // limited to TempoPlayHead's range
    int tapTempoCc = -1;                    // controller number 0..127 that taps the tempo; -1 none
    juce::String midiClockPort;             // name of the input whose MIDI clock sets the tempo

    /** Each rack's plug-in in a process of its own ("Изоляция плагинов"); files written before it
        existed mean on. Written last. */
    bool pluginIsolation = true;

    /** The document as written: every key in the file's order, "diagnosticsExpanded" false and
        three "racks" entries whatever the rack count. */
    juce::var toVar() const;

    /** Applies a parsed document over these values; a non-object changes nothing. Numbers are
        clamped to their ranges (a non-finite number counts as missing, or 0 for the gains),
        "pluginFolders" is trimmed and freed of empty entries and case-insensitive repeats, racks
        come from "racks" or, in files from the single-rack version, from the top-level
        "pluginIdentifier"; finally trailing racks without a plug-in are dropped from the count. */
    void readFrom (const juce::var& document);

    /** Writes document to file the crash-safe way: the file's current valid content first goes to
        the ".bak" sibling, then the new document replaces the file; both through verified
        temporary files. A failed backup write ends the save before the file is touched, so at
        every moment the file or its backup holds a complete document. */
    static juce::Result save (const juce::File& file, const juce::var& document);

    /** A preset gain as the engine may use it: non-finite gives 0, then clamped to -18..+6 dB. */
    static float sanitisePresetGainDb (double db) noexcept;

    /** The folder list as the file keeps it: entries trimmed, empty ones and repeats that differ
        only in letter case dropped, the first spelling kept. */
    static juce::StringArray cleanPluginFolders (const juce::StringArray& folders);
};
