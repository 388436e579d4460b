// Parameter journals and plug-in state: identifiers, reports, the snapshot document and its
// check when a slot is loaded again, and full-state capture.

#include "EngineDriver.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

using namespace brennic::test;

namespace
{
    // Options for a probe with two parameters, Gain and Mix. Passing empty ids gives parameters
    // without identifiers of their own, and the journal then names them "index:position:name" (see
    // the first test).
    ProbePlugin::Options twoParameters (juce::StringArray ids = { "gain", "mix" })
    {
        ProbePlugin::Options options;
        options.parameterNames = { "Gain", "Mix" };
        options.parameterIds = ids;
        return options;
    }

    // Builds one {id, value} entry as a snapshot's parameter list holds it. Both fields are vars,
    // so the cases can put in text, NaN or wrong ids.
    juce::var entry (const juce::var& id, const juce::var& value)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("id", id);
        object->setProperty ("value", value);
        return juce::var (object);
    }

    // Builds a whole snapshot document with the fields the journal's own snapshot carries. The
    // revision is fixed at 7 and no case varies it. Every other field can be given a wrong type or
    // value.
    juce::var document (juce::var schema, juce::var identifier, juce::var parameters, bool fullStatePending = false)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("schema", schema);
        object->setProperty ("pluginIdentifier", identifier);
        object->setProperty ("revision", (juce::int64) 7);
        object->setProperty ("fullStatePending", fullStatePending);
        object->setProperty ("parameters", parameters);
        return juce::var (object);
    }

    // Wraps the items in an array var. entries ({}) gives the empty list that a plug-in with no
    // parameters accepts.
    juce::var entries (std::initializer_list<juce::var> items)
    {
        return juce::var (juce::Array<juce::var> (items));
    }

    // Reads the normalised value of parameter index on the plug-in in rack 0, slot 0. It stays -1
    // if the callback never runs, so any comparison with a value in 0..1 then fails.
    float valueOf (KestrinAudioProcessor& engine, int index)
    {
        float value = -1.0f;
        engine.withPluginInstance (0, 0, [&] (juce::AudioPluginInstance& instance) { value = instance.getParameters()[index]->getValue(); });
        return value;
    }
}

TEST (ParameterJournal, IdentifiersAreTheParametersOwnOrIndexColonPositionColonName)
{
    // Both ids are empty, so each identifier is built from the parameter's position and name.
    ProbePlugin withoutIds (twoParameters ({ "", "" }));
    PluginParameterJournal journal (withoutIds, "plug", false, false);
    EXPECT_EQ (journal.parameterIds, (juce::StringArray { "index:0:Gain", "index:1:Mix" }));

    ProbePlugin withIds (twoParameters());
    PluginParameterJournal other (withIds, "plug", false, false);
    EXPECT_EQ (other.parameterIds, (juce::StringArray { "gain", "mix" }));
    EXPECT_EQ (other.parameterCount, 2);
    // A fresh journal starts at revision 1, before any report.
    EXPECT_EQ (other.revision.load(), 1u);
}

TEST (ParameterJournal, ReportsAreClampedCountedAndNonsenseIgnored)
{
    ProbePlugin probe (twoParameters());
    PluginParameterJournal journal (probe, "plug", false, false);

    // -0.2 is clamped to 0 and counts as a report, so the revision goes from 1 to 2.
    probe.getParameters()[0]->setValueNotifyingHost (-0.2f);
    EXPECT_EQ (journal.getValue (0), 0.0f);
    EXPECT_EQ (journal.revision.load(), 2u);

    probe.getParameters()[1]->setValueNotifyingHost (1.7f);
    EXPECT_EQ (journal.getValue (1), 1.0f);
    EXPECT_EQ (journal.revision.load(), 3u);

    // NaN, infinity and the indices 2 and -1 (outside the two parameters) are all ignored: the
    // revision stays 3 and no full-state flag is set.
    journal.audioProcessorParameterChanged (&probe, 0, std::numeric_limits<float>::quiet_NaN());
    journal.audioProcessorParameterChanged (&probe, 0, std::numeric_limits<float>::infinity());
    journal.audioProcessorParameterChanged (&probe, 2, 0.5f);
    journal.audioProcessorParameterChanged (&probe, -1, 0.5f);
    EXPECT_EQ (journal.revision.load(), 3u);
    EXPECT_FALSE (journal.fullStatePending.load());

    // A latency change alone says nothing about the saved state; a program change does.
    probe.updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withLatencyChanged (true));
    EXPECT_FALSE (journal.fullStatePending.load());
    // A program change both sets fullStatePending and counts as a change, so the revision goes
    // from 3 to 4.
    probe.updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withProgramChanged (true));
    EXPECT_TRUE (journal.fullStatePending.load());
    EXPECT_EQ (journal.revision.load(), 4u);

    // Once detached it no longer changes.
    journal.detach();
    // After detaching, the 0.9 report below no longer reaches the journal, which keeps 0.
    EXPECT_FALSE (journal.isAttached());
    probe.getParameters()[0]->setValueNotifyingHost (0.9f);
    EXPECT_EQ (journal.getValue (0), 0.0f);
}

TEST (ParameterJournal, SnapshotDocumentDescribesTheJournal)
{
    ProbePlugin probe (twoParameters());
    // The third argument true starts the journal with fullStatePending set, and the snapshot below
    // still shows it.
    PluginParameterJournal journal (probe, "/usr/lib/vst3/Some.vst3", true, false);
    probe.getParameters()[1]->setValueNotifyingHost (0.25f);

    const auto snapshot = journal.snapshot();
    EXPECT_EQ ((int) snapshot["schema"], 1);
    EXPECT_EQ (snapshot["pluginIdentifier"].toString(), "/usr/lib/vst3/Some.vst3");
    // Revision 2 is the start value 1 plus the one Mix report.
    EXPECT_EQ ((juce::int64) snapshot["revision"], 2);
    EXPECT_TRUE ((bool) snapshot["fullStatePending"]);
    ASSERT_EQ (snapshot["parameters"].size(), 2);
    EXPECT_EQ (snapshot["parameters"][0]["id"].toString(), "gain");
    // Gain was never reported, so it keeps the probe's default of 0.5.
    EXPECT_EQ ((double) snapshot["parameters"][0]["value"], 0.5);
    EXPECT_EQ ((double) snapshot["parameters"][1]["value"], 0.25);

    // It survives the settings file's JSON form.
    const auto reparsed = juce::JSON::parse (juce::JSON::toString (snapshot));
    // applySnapshot returns true when it refuses. False here means the snapshot, after the JSON
    // round trip turns its numbers into plain numeric vars, is still accepted.
    EXPECT_FALSE (PluginParameterJournal::applySnapshot (probe, reparsed, "/usr/lib/vst3/Some.vst3"));

    // The fourth argument true makes the journal offer no snapshot (a void var) and keeps
    // fullStatePending set.
    PluginParameterJournal rejected (probe, "x", false, true);
    EXPECT_TRUE (rejected.snapshot().isVoid());
    EXPECT_TRUE (rejected.fullStatePending.load());
}

TEST (ParameterJournal, SnapshotIsAppliedWholeOrNotAtAll)
{
    // Ids in the probe's order, with values that differ from the default 0.5, so an applied
    // snapshot shows up in the values read back.
    const auto good = entries ({ entry ("gain", 0.25), entry ("mix", 0.75) });

    struct Case { const char* what; juce::var snapshot; bool rejected; };
    // Each case is loaded into a fresh engine. A refusal is all or nothing: for example, "one
    // value of 1.5" leaves gain at 0.5 too, even though its own 0.25 was valid.
    const Case cases[] {
        { "fits", document (1, "plug", good), false },
        { "schema as integral double", document (1.0, "plug", good), false },
        { "void", juce::var(), false },
        { "another plug-in", document (1, "other", good), true },
        { "one value of 1.5", document (1, "plug", entries ({ entry ("gain", 0.25), entry ("mix", 1.5) })), true },
        { "negative value", document (1, "plug", entries ({ entry ("gain", -0.1), entry ("mix", 0.5) })), true },
        { "value not finite", document (1, "plug", entries ({ entry ("gain", std::numeric_limits<double>::quiet_NaN()), entry ("mix", 0.5) })), true },
        { "value as text", document (1, "plug", entries ({ entry ("gain", "0.3"), entry ("mix", 0.5) })), true },
        { "too short", document (1, "plug", entries ({ entry ("gain", 0.25) })), true },
        { "too long", document (1, "plug", entries ({ entry ("gain", 0.25), entry ("mix", 0.5), entry ("x", 0.5) })), true },
        { "wrong id", document (1, "plug", entries ({ entry ("mix", 0.25), entry ("gain", 0.75) })), true },
        { "entry not an object", document (1, "plug", entries ({ entry ("gain", 0.25), juce::var (0.75) })), true },
        { "parameters not an array", document (1, "plug", juce::var ("none")), true },
        { "schema 2", document (2, "plug", good), true },
        { "no schema", document (juce::var(), "plug", good), true },
        { "not an object", juce::var ("snapshot"), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        KestrinAudioProcessor engine;
        auto probe = std::make_unique<ProbePlugin> (twoParameters());
        // The fifth argument is the snapshot to recover, and "plug" is the identifier its
        // pluginIdentifier must match.
        engine.setPlugin (0, 0, std::move (probe), nullptr, c.snapshot, "plug", nullptr);

        auto journal = engine.getParameterJournal (0, 0);
        ASSERT_NE (journal, nullptr);
        // A refused snapshot sets parameterRecoveryRejected and fullStatePending and voids the
        // journal's own snapshot. Accepted or void input leaves all three clear.
        EXPECT_EQ (journal->parameterRecoveryRejected.load(), c.rejected);
        EXPECT_EQ (journal->fullStatePending.load(), c.rejected);
        EXPECT_EQ (journal->snapshot().isVoid(), c.rejected);

        // A void snapshot is not a refusal, but it also applies nothing. So only "fits" and
        // "schema as integral double" read back 0.25 and 0.75; every other case reads 0.5 and 0.5.
        const bool applied = ! c.rejected && ! c.snapshot.isVoid();
        EXPECT_EQ (valueOf (engine, 0), applied ? 0.25f : 0.5f);
        EXPECT_EQ (valueOf (engine, 1), applied ? 0.75f : 0.5f);
    }

    // A plug-in without parameters accepts an empty list.
    ProbePlugin bare (ProbePlugin::Options {});
    EXPECT_FALSE (PluginParameterJournal::applySnapshot (bare, document (1, "plug", entries ({})), "plug"));
}

TEST (ParameterJournal, FullStatePendingStartsFromTheSnapshotUnlessFreshStateWasCaptured)
{
    // The same accepted values, but the document marks the full state as pending.
    const auto pending = document (1, "plug", entries ({ entry ("gain", 0.5), entry ("mix", 0.5) }), true);
    KestrinAudioProcessor engine;

    engine.setPlugin (0, 0, std::make_unique<ProbePlugin> (twoParameters()), nullptr, pending, "plug", nullptr);
    // With no capture at load, the pending flag is carried over from the snapshot.
    EXPECT_TRUE (engine.getParameterJournal (0, 0)->fullStatePending.load());

    juce::MemoryBlock fresh;
    // A non-null MemoryBlock receives the plug-in's state at load, which clears the flag the
    // snapshot carried.
    engine.setPlugin (0, 1, std::make_unique<ProbePlugin> (twoParameters()), nullptr, pending, "plug", &fresh);
    EXPECT_FALSE (engine.getParameterJournal (0, 1)->fullStatePending.load());
    EXPECT_GT (fresh.getSize(), 0u);

    // Without a snapshot the flag starts clear.
    engine.setPlugin (1, 0, std::make_unique<ProbePlugin> (twoParameters()), nullptr, {}, "plug", nullptr);
    EXPECT_FALSE (engine.getParameterJournal (1, 0)->fullStatePending.load());
}

TEST (ParameterJournal, CaptureClearsFlagsAndAChangedParameterSetGetsAFreshJournal)
{
    KestrinAudioProcessor engine;
    auto owned = std::make_unique<ProbePlugin> (twoParameters());
    auto* probe = owned.get();
    // The identifier "other" does not match "plug", so recovery is refused and both flags start
    // set.
    engine.setPlugin (0, 0, std::move (owned), nullptr, document (1, "other", juce::var()), "plug", nullptr);
    auto journal = engine.getParameterJournal (0, 0);
    ASSERT_TRUE (journal->parameterRecoveryRejected.load());

    // The program change is taken after the refusal, so the revision read next already includes
    // it.
    probe->updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withProgramChanged (true));
    const auto before = journal->revision.load();

    juce::MemoryBlock state;
    // A capture keeps the same journal object, clears both flags, raises the revision by exactly
    // one and makes the snapshot available again.
    ASSERT_TRUE (engine.capturePluginState (0, 0, state));
    EXPECT_EQ (engine.getParameterJournal (0, 0), journal);
    EXPECT_FALSE (journal->fullStatePending.load());
    EXPECT_FALSE (journal->parameterRecoveryRejected.load());
    EXPECT_EQ (journal->revision.load(), before + 1);
    EXPECT_FALSE (journal->snapshot().isVoid());

    // The plug-in now has one more parameter than at load: old values would land on the wrong
    // parameters, so the slot starts a new journal.
    engine.withPluginInstance (0, 0, [] (juce::AudioPluginInstance& instance)
    {
        // This grows the plug-in from two parameters to three after the journal was built.
        dynamic_cast<ProbePlugin&> (instance).addParameterNamed ("Tone", "tone");
    });
    // This capture sees the changed count and replaces the journal. The new one starts at revision
    // 1 with three parameters and the same identifier, and the old one is detached.
    ASSERT_TRUE (engine.capturePluginState (0, 0, state));
    auto fresh = engine.getParameterJournal (0, 0);
    ASSERT_NE (fresh, journal);
    EXPECT_EQ (fresh->revision.load(), 1u);
    EXPECT_EQ (fresh->parameterCount, 3);
    EXPECT_EQ (fresh->pluginIdentifier, "plug");
    EXPECT_FALSE (fresh->fullStatePending.load());
    EXPECT_FALSE (journal->isAttached());
    EXPECT_TRUE (fresh->isAttached());
}

//==============================================================================
// With the real fixture delay: its program changes and parameter reports reach the journal
// through JUCE's VST3 host, and a snapshot restores it.
TEST (ParameterJournalWithRealPlugIn, ProgramChangeSetsFullStatePendingAndCaptureClearsIt)
{
    juce::String error;
    auto plugin = loadVst3Plugin (fixtureBundle ("BrennicFixtureDelay"), error);
    ASSERT_NE (plugin, nullptr) << error;

    KestrinAudioProcessor engine;
    EngineDriver driver (engine, 48000.0, 256);
    // Loaded with no snapshot, so the journal starts with fullStatePending clear.
    engine.setPlugin (0, 1, std::move (plugin), nullptr, {}, "BrennicFixtureDelay", nullptr);
    auto journal = engine.getParameterJournal (0, 1);
    ASSERT_NE (journal, nullptr);
    EXPECT_FALSE (journal->fullStatePending.load());

    // JUCE's VST3 wrapper adds its own program and bypass parameters to the fixture's four.
    int delayIndex = -1;
    engine.withPluginInstance (0, 1, [&] (juce::AudioPluginInstance& instance)
    {
        // The journal counts every parameter the instance exposes, including the ones the wrapper
        // adds.
        EXPECT_EQ (instance.getParameters().size(), journal->parameterCount);

        for (int i = 0; i < instance.getParameters().size(); ++i)
            if (instance.getParameters()[i]->getName (64) == "Delay")
                delayIndex = i;
    });
    // On failure, this prints the journal's identifiers so the parameter names can be seen.
    ASSERT_GE (delayIndex, 0) << journal->parameterIds.joinIntoString (", ");

    const auto generation = engine.queuePreset (0, 1, 3, {}, false);
    driver.runUntil ([&] { return engine.appliedGenerationOf (0, 1) == generation; }, 48000);
    // The program change reaches the journal through messages, so blocks are run while messages
    // are pumped until the flag appears.
    ASSERT_TRUE (pumpMessagesUntil ([&] { driver.runBlock(); return journal->fullStatePending.load(); }, 5000));
    const auto revision = journal->revision.load();
    EXPECT_GT (revision, 1u);

    juce::MemoryBlock state;
    // A capture clears the flag and raises the revision past the value reached by the program
    // change's reports.
    ASSERT_TRUE (engine.capturePluginState (0, 1, state));
    EXPECT_FALSE (journal->fullStatePending.load());
    EXPECT_GT (journal->revision.load(), revision);

    // Program 3 is delay 70 ms (normalised (70 - 1) / 999) and gain -2 dB: a snapshot taken now
    // carries it into a new instance that starts from its defaults.
    const auto snapshot = journal->snapshot();
    auto second = loadVst3Plugin (fixtureBundle ("BrennicFixtureDelay"), error);
    ASSERT_NE (second, nullptr) << error;
    // A new instance starting from its defaults is loaded in rack 1, slot 0, with the snapshot
    // under the matching identifier.
    engine.setPlugin (1, 0, std::move (second), nullptr, snapshot, "BrennicFixtureDelay", nullptr);
    auto restored = engine.getParameterJournal (1, 0);
    EXPECT_FALSE (restored->parameterRecoveryRejected.load());

    // Every parameter, including the wrapper's, comes back within 1e-6 of the captured journal.
    for (int i = 0; i < journal->parameterCount; ++i)
        EXPECT_NEAR (restored->getValue (i), journal->getValue (i), 1.0e-6f) << restored->parameterIds[i];

    // Worked: (70 - 1) / 999 = 69 / 999, about 0.06907, which is the normalised value program 3
    // gives the delay.
    EXPECT_NEAR (journal->getValue (delayIndex), (70.0f - 1.0f) / 999.0f, 1.0e-4f);

    // The same snapshot offered under another plug-in's identifier is refused.
    auto third = loadVst3Plugin (fixtureBundle ("BrennicFixtureDelay"), error);
    // The same document under another plug-in's path is refused, so the slot's journal offers no
    // snapshot.
    engine.setPlugin (2, 0, std::move (third), nullptr, snapshot, "/usr/lib/vst3/ZamDelay.vst3", nullptr);
    EXPECT_TRUE (engine.getParameterJournal (2, 0)->parameterRecoveryRejected.load());
    EXPECT_TRUE (engine.getParameterJournal (2, 0)->snapshot().isVoid());
}
