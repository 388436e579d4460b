/*
 * Checks RackModel through its public calls: how many racks exist and which may be removed, what
 * choosing a plug-in does to saved slot states, the two ways of capturing a slot's state, and the
 * trip through a SettingsDocument. The helper fill gives a rack a value in every field the model
 * keeps. The helper isEmpty checks each of those fields against its cleared value, so together
 * they show whether a rack was wiped or kept. Every test builds its own model, which starts with
 * one rack.
 */
#include "host/RackModel.h"

#include <gtest/gtest.h>

namespace
{
    /** A rack as the performer left it: a plug-in, a MIDI port, both slots' saved states. */
    void fill (RackModel& racks, int rack, const juce::String& plugin)
    {
        // Each value names its rack or slot, so a value that leaked into another rack would not
        // compare equal in the later checks.
        racks.choosePlugin (rack, plugin);
        racks.setMidiBinding (rack, { "port-" + juce::String (rack), "Foot " + juce::String (rack) });
        racks.setLoaded (rack, true);

        for (int slot = 0; slot < brennic::slotsPerRack; ++slot)
        {
            // Slot calls take this flat index rather than the rack and slot pair.
            const auto i = brennic::slotIndex (rack, slot);
            racks.setSlotState (i, "state-" + juce::String (i));
            racks.setSlotParameters (i, juce::var ("snapshot-" + juce::String (i)));
            // setSavedRevisions takes no rack or slot, so one call sets the revisions of the
            // slots. A later test reads revision 1 back for index 0, and isEmpty expects 0 once a
            // rack is cleared.
            racks.setSavedRevisions ({ 1, 2, 3, 4, 5, 6 });
        }
    }

    bool isEmpty (const RackModel& racks, int rack)
    {
        // True only if nothing fill sets remains: no plug-in, no MIDI identifier or port name, and
        // not loaded.
        bool empty = racks.getPluginIdentifier (rack).isEmpty() && racks.getMidiBinding (rack).identifier.isEmpty()
                  && racks.getMidiBinding (rack).portName.isEmpty() && ! racks.isLoaded (rack);

        for (int slot = 0; slot < brennic::slotsPerRack; ++slot)
        {
            const auto i = brennic::slotIndex (rack, slot);
            // The flag is carried through every slot of the rack, so one leftover state, parameter
            // snapshot or non-zero revision makes the whole rack non-empty.
            empty = empty && racks.getSlotState (i).isEmpty() && racks.getSlotParameters (i).isVoid()
                 && racks.getSavedRevision (i) == 0;
        }

        return empty;
    }
}

TEST (RackModel, AlwaysOneToThreeRacksAndOnlyTheLastOneButTheFirstCanGo)
{
    RackModel racks;
    EXPECT_EQ (racks.getRackCount(), 1);
    // addRack answers the index of the new rack, and -1 once numRacks exist, leaving the count
    // unchanged.
    EXPECT_EQ (racks.addRack(), 1);
    EXPECT_EQ (racks.addRack(), 2);
    EXPECT_FALSE (racks.canAddRack());
    EXPECT_EQ (racks.addRack(), -1);
    EXPECT_EQ (racks.getRackCount(), brennic::numRacks);

    // Which rack may go, for every rack count: the last one, never the first.
    struct Case { int rackCount; int rack; bool removable; };
    // Indexes outside 0..count-1 are refused, as are the first rack and any rack but the last;
    // with 3 racks only index 2 passes.
    const Case cases[] = {
        { 1, 0, false }, { 1, 1, false }, { 1, -1, false },
        { 2, 0, false }, { 2, 1, true },  { 2, 2, false },
        { 3, 0, false }, { 3, 1, false }, { 3, 2, true }, { 3, 3, false },
    };

    for (const auto& c : cases)
    {
        RackModel model;

        // A fresh model per case, grown with addRack from its one rack to the case's count.
        while (model.getRackCount() < c.rackCount)
            model.addRack();

        SCOPED_TRACE ("racks " + std::to_string (c.rackCount) + ", rack " + std::to_string (c.rack));
        EXPECT_EQ (model.canRemoveRack (c.rack), c.removable);
        // removeRack answers the same as canRemoveRack did, and only a true answer shrinks the
        // count.
        EXPECT_EQ (model.removeRack (c.rack), c.removable);
        EXPECT_EQ (model.getRackCount(), c.removable ? c.rackCount - 1 : c.rackCount);
    }
}

TEST (RackModel, ARemovedRackComesBackEmptyAndTheOthersKeepTheirs)
{
    RackModel racks;
    racks.addRack();
    racks.addRack();

    for (int rack = 0; rack < brennic::numRacks; ++rack)
        fill (racks, rack, "/plug-ins/" + juce::String (rack) + ".vst3");

    // Removing rack 2 clears its fields in the model, not just the count in front of it.
    ASSERT_TRUE (racks.removeRack (2));
    EXPECT_TRUE (isEmpty (racks, 2));

    // The re-added rack reuses index 2 and must still read as cleared.
    EXPECT_EQ (racks.addRack(), 2);
    EXPECT_TRUE (isEmpty (racks, 2)) << "an added rack must not bring back the removed one's plug-in or port";

    // Racks 0 and 1 keep the exact values fill gave them.
    for (int rack = 0; rack < 2; ++rack)
    {
        EXPECT_EQ (racks.getPluginIdentifier (rack), "/plug-ins/" + juce::String (rack) + ".vst3");
        EXPECT_EQ (racks.getSlotState (brennic::slotIndex (rack, 1)), "state-" + juce::String (brennic::slotIndex (rack, 1)));
    }
}

TEST (RackModel, SavedStatesBelongToThePluginTheyCameFrom)
{
    struct Case { const char* name; const char* chosen; bool statesKept; };
    const Case cases[] = {
        { "the same plug-in again", "/plug-ins/Delay.vst3", true },
        { "another plug-in",        "/plug-ins/Reverb.vst3", false },
        { "no plug-in",             "",                      false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RackModel racks;
        fill (racks, 0, "/plug-ins/Delay.vst3");

        // Only an identifier equal to the current one keeps the saved states; another path or an
        // empty one drops states, parameter snapshots and revisions together.
        racks.choosePlugin (0, c.chosen);

        EXPECT_EQ (racks.getPluginIdentifier (0), juce::String (c.chosen));
        // Flat indexes 0 and 1 are read as rack 0's slots here, since fill filled only rack 0.
        EXPECT_EQ (racks.getSlotState (0).isNotEmpty(), c.statesKept);
        EXPECT_EQ (racks.getSlotState (1).isNotEmpty(), c.statesKept);
        EXPECT_EQ (! racks.getSlotParameters (1).isVoid(), c.statesKept);
        EXPECT_EQ (racks.getSavedRevision (1) != 0, c.statesKept);
    }
}

TEST (RackModel, AnUnloadCaptureReplacesTheSnapshotAndAFullCaptureKeepsIt)
{
    RackModel racks;
    fill (racks, 0, "/plug-ins/Delay.vst3");

    // Shutdown capture: the full state is new, the snapshot written before stays.
    racks.setSlotState (0, "captured-at-exit");
    EXPECT_EQ (racks.getSlotState (0), "captured-at-exit");
    EXPECT_EQ (racks.getSlotParameters (0).toString(), "snapshot-0");
    EXPECT_EQ (racks.getSavedRevision (0), 1);

    // Unload capture: the state already holds every parameter, so the snapshot goes with its
    // revision (the next checkpoint of a new instance starts over).
    racks.keepUnloadedState (1, "captured-at-unload");
    EXPECT_EQ (racks.getSlotState (1), "captured-at-unload");
    EXPECT_TRUE (racks.getSlotParameters (1).isVoid());
    EXPECT_EQ (racks.getSavedRevision (1), 0);

    // Indexes outside the slots change nothing and read as empty.
    racks.setSlotState (brennic::numSlots, "nowhere");
    racks.keepUnloadedState (-1, "nowhere");
    EXPECT_TRUE (racks.getSlotState (brennic::numSlots).isEmpty());
    EXPECT_TRUE (racks.getSlotState (-1).isEmpty());
}

TEST (RackModel, TheSettingsDocumentRoundTripsEveryRackButNotTheLoadingFlags)
{
    RackModel racks;
    racks.addRack();
    fill (racks, 0, "/plug-ins/Delay.vst3");
    fill (racks, 1, "/plug-ins/Pass.vst3");
    // Rack 1 ends not loaded and rack 0 mid-load, so the round trip must keep a per-rack loaded
    // flag while dropping the loading flag.
    racks.setLoaded (1, false);
    racks.setLoading (0, true);

    SettingsDocument document;
    racks.writeTo (document);
    // writeTo records the live rack count, 2 here.
    EXPECT_EQ (document.rackCount, 2);

    RackModel restored;
    restored.readFrom (document);

    EXPECT_EQ (restored.getRackCount(), 2);
    EXPECT_FALSE (restored.anyLoading()) << "a load in progress is not part of the file";

    for (int rack = 0; rack < 2; ++rack)
    {
        EXPECT_EQ (restored.getPluginIdentifier (rack), racks.getPluginIdentifier (rack));
        EXPECT_EQ (restored.getMidiBinding (rack).identifier, racks.getMidiBinding (rack).identifier);
        EXPECT_EQ (restored.getMidiBinding (rack).portName, racks.getMidiBinding (rack).portName);
        EXPECT_EQ (restored.isLoaded (rack), racks.isLoaded (rack));

        for (int slot = 0; slot < brennic::slotsPerRack; ++slot)
        {
            const auto i = brennic::slotIndex (rack, slot);
            EXPECT_EQ (restored.getSlotState (i), racks.getSlotState (i));
            EXPECT_EQ (restored.getSlotParameters (i).toString(), racks.getSlotParameters (i).toString());
        }
    }

    // A document claiming more racks than exist, or none, is held to 1..numRacks.
    for (const auto& [claimed, expected] : { std::pair { 0, 1 }, std::pair { 7, brennic::numRacks } })
    {
        document.rackCount = claimed;
        restored.readFrom (document);
        EXPECT_EQ (restored.getRackCount(), expected);
    }
}
