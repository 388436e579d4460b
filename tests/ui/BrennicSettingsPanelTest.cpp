/*
 * Tests BrennicSettingsPanel through a fixture that builds it with a set of starting values and
 * one recording callback per setting. Each test can therefore see exactly which reports a change
 * produced, and that opening produces none. The tests cover starting states and reports, layout at
 * two sizes, greying of the tail row, and the folder list with its standard and added sections.
 * They also cover adding and removing folders, the chooser dialog, folder comparison, the Russian
 * table, the device selector on a real JACK device and the modal dialog. Messages are pumped
 * wherever clicks or dialog results arrive asynchronously.
 */
#include "PanelTestSupport.h"

#include "ui/BrennicLookAndFeel.h"
#include "ui/BrennicPalette.h"
#include "ui/BrennicSettingsPanel.h"
#include "ui/BrennicTranslations.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace brennic::test::panels;
using brennic::test::pumpMessagesFor;
using brennic::test::pumpMessagesUntil;

namespace
{
    /** What the owner hands the panel when it opens it. */
    struct Values
    {
        // Starting values handed to the panel; each test changes only the fields it needs.
        bool muteInactiveRacks = false;
        bool preserveTails = true;
        double maximumTailSeconds = 4.0;
        double crossfadeMs = 60.0;
        double bankCrossfadeMs = 8.0;
        float interfaceScale = 1.0f;
        // Two default standard folders, which become items 1 and 2 of the folder list.
        juce::StringArray standardFolders { "/usr/lib/vst3", "/usr/local/lib/vst3" };
        juce::StringArray addedFolders;
    };

    /** One line per entry of a combo box's list: "# heading", "-" for a separator, "id text". */
    juce::StringArray listOf (juce::ComboBox& box)
    {
        juce::StringArray lines;

        // Walks the top level of the combo box's menu in order, so the returned lines keep the
        // list's order.
        for (juce::PopupMenu::MenuItemIterator it (*box.getRootMenu()); it.next();)
        {
            const auto& item = it.getItem();

            if (item.isSectionHeader)
                lines.add ("# " + item.text);
            else if (item.isSeparator)
                lines.add ("-");
            else
                lines.add (juce::String (item.itemID) + " " + item.text);
        }

        return lines;
    }

    /** A folder tree of its own under the temporary folder, removed afterwards. */
    struct TempFolders
    {
        // Takes a fresh name each time, so a leftover tree from an earlier run is never reused.
        juce::File root = brennic::test::testFolder().getNonexistentChildFile ("settings-folders", {}, false);

        TempFolders() { root.createDirectory(); }
        // Deletes everything created under root, including the files written by file().
        ~TempFolders() { root.deleteRecursively(); }

        juce::String folder (const juce::String& name) const
        {
            auto f = root.getChildFile (name);
            f.createDirectory();
            return f.getFullPathName();
        }

        // Writes a regular file, so the path exists but is not a folder.
        juce::String file (const juce::String& name) const
        {
            auto f = root.getChildFile (name);
            f.replaceWithText ("not a folder");
            return f.getFullPathName();
        }
    };

    // Turns a brace list into the URL array that addChosenFolder takes.
    juce::Array<juce::URL> chosen (std::initializer_list<juce::URL> urls) { return juce::Array<juce::URL> (urls); }
    // Makes a file URL for a local path.
    juce::URL local (const juce::String& path) { return juce::URL (juce::File (path)); }

    class SettingsPanelTest : public ::testing::Test
    {
    protected:
        // Installed once for the whole suite, so the panel's texts and TRANS come out in Russian
        // in every test.
        static void SetUpTestSuite() { BrennicTranslations::install(); }

        // Each callback records its argument, so a test can check both the values reported and
        // their order.
        std::unique_ptr<BrennicSettingsPanel> makePanel (const Values& v = {})
        {
            return std::make_unique<BrennicSettingsPanel> (
                deviceManager, v.muteInactiveRacks, v.preserveTails, v.maximumTailSeconds, v.crossfadeMs,
                v.bankCrossfadeMs, v.interfaceScale, v.standardFolders, v.addedFolders,
                [this] (bool on) { mutes.push_back (on); },
                [this] (bool on) { tails.push_back (on); },
                [this] (double s) { maximumTails.push_back (s); },
                [this] (double ms) { crossfades.push_back (ms); },
                [this] (double ms) { bankCrossfades.push_back (ms); },
                [this] (float s) { scales.push_back (s); },
                [this] (const juce::StringArray& folders)
                {
                    // What the owner does with a folder change: keep the list, drop the cache.
                    folderReports.push_back (folders);
                    // Deleting the cache here lets the adding test tell reported choices from
                    // unreported ones by whether the file still exists.
                    cacheFile.deleteFile();
                },
                [this] { ++rescans; });
        }

        // Counts all callbacks received, of any kind; zero means the panel reported nothing.
        int reports() const
        {
            return (int) (mutes.size() + tails.size() + maximumTails.size() + crossfades.size()
                          + bankCrossfades.size() + scales.size() + folderReports.size()) + rescans;
        }

        // Passed to every panel by reference, so it must outlive each panel a test makes.
        juce::AudioDeviceManager deviceManager;
        std::vector<bool> mutes, tails;
        std::vector<double> maximumTails, crossfades, bankCrossfades;
        std::vector<float> scales;
        std::vector<juce::StringArray> folderReports;
        int rescans = 0;
        // Declared before cacheFile, whose initialiser reads the data folder from it.
        brennic::test::ScopedTempHome home;
        juce::File cacheFile = home.getDataFolder().getChildFile ("vst3-cache.xml");
    };
}

TEST_F (SettingsPanelTest, OpensOnTheCurrentValuesWithoutReportingThem)
{
    Values v;
    v.muteInactiveRacks = true;
    v.preserveTails = false;
    v.maximumTailSeconds = 6.5;
    v.crossfadeMs = 120.0;
    v.bankCrossfadeMs = 12.0;
    v.interfaceScale = 1.15f;

    auto panel = makePanel (v);
    // Gives any queued notification time to arrive, so a report made on opening would be counted.
    pumpMessagesFor (100);

    EXPECT_TRUE (panel->getMuteInactiveToggle().getToggleState());
    EXPECT_FALSE (panel->getPreserveTailsToggle().getToggleState());
    EXPECT_DOUBLE_EQ (panel->getMaximumTailSlider().getValue(), 6.5);
    EXPECT_DOUBLE_EQ (panel->getCrossfadeSlider().getValue(), 120.0);
    EXPECT_DOUBLE_EQ (panel->getBankCrossfadeSlider().getValue(), 12.0);
    // A scale of 1.15 selects item 3.
    EXPECT_EQ (panel->getInterfaceSizeBox().getSelectedId(), 3);
    // Values are shown with units and without trailing zeros: 6.5 seconds and 120 milliseconds.
    EXPECT_EQ (panel->getMaximumTailSlider().getTextFromValue (6.5), utf8 (u8"6.5 с"));
    EXPECT_EQ (panel->getCrossfadeSlider().getTextFromValue (120.0), utf8 (u8"120 мс"));
    EXPECT_EQ (reports(), 0);
}

TEST_F (SettingsPanelTest, InterfaceSizeItemsAndScales)
{
    struct Case { float scale; int id; };

    // Item 1 covers scales up to 0.92, item 2 runs from 0.93 to 1.07, and item 3 starts at 1.08.
    for (const auto& c : { Case { 0.85f, 1 }, Case { 0.92f, 1 }, Case { 0.93f, 2 }, Case { 1.0f, 2 },
                           Case { 1.07f, 2 }, Case { 1.08f, 3 }, Case { 1.15f, 3 } })
        EXPECT_EQ (BrennicSettingsPanel::interfaceSizeIdFor (c.scale), c.id) << c.scale;

    // Choosing an item reports its scale.
    auto panel = makePanel();

    // A synchronous notification delivers each report before setSelectedId returns, so no pumping
    // is needed.
    for (int id : { 1, 3, 2 })
        panel->getInterfaceSizeBox().setSelectedId (id, juce::sendNotificationSync);

    EXPECT_EQ (scales, (std::vector<float> { 0.85f, 1.15f, 1.0f }));
}

TEST_F (SettingsPanelTest, EveryControlReportsThroughItsCallback)
{
    auto panel = makePanel();

    // The click arrives as a message, so the test pumps until the callback has run.
    panel->getMuteInactiveToggle().triggerClick();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return mutes.size() == 1; }, 2000));
    panel->getMuteInactiveToggle().triggerClick();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return mutes.size() == 2; }, 2000));
    EXPECT_EQ (mutes, (std::vector<bool> { true, false }));

    // Synchronous slider changes report at once, with the value as set.
    panel->getMaximumTailSlider().setValue (7.5, juce::sendNotificationSync);
    panel->getCrossfadeSlider().setValue (250.0, juce::sendNotificationSync);
    panel->getBankCrossfadeSlider().setValue (3.0, juce::sendNotificationSync);
    EXPECT_EQ (maximumTails, (std::vector<double> { 7.5 }));
    EXPECT_EQ (crossfades, (std::vector<double> { 250.0 }));
    EXPECT_EQ (bankCrossfades, (std::vector<double> { 3.0 }));

    // Values outside a slider's range arrive as its nearest end.
    panel->getCrossfadeSlider().setValue (5000.0, juce::sendNotificationSync);
    panel->getBankCrossfadeSlider().setValue (0.0, juce::sendNotificationSync);
    // The crossfade slider stops at a top of 500 and the bank crossfade slider at a bottom of 2.
    EXPECT_EQ (crossfades.back(), 500.0);
    EXPECT_EQ (bankCrossfades.back(), 2.0);

    panel->getRescanButton().triggerClick();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return rescans == 1; }, 2000));

    // Only the controls touched above may have reported.
    EXPECT_TRUE (tails.empty());
    EXPECT_TRUE (scales.empty());
    EXPECT_TRUE (folderReports.empty());
}

TEST_F (SettingsPanelTest, LaysOutTopDownWithinItsMargins)
{
    using R = juce::Rectangle<int>;

    struct Case
    {
        int width, height;
        R device, sizeBox, mute, tails, tailSlider, folders, add, remove, rescan;
    };

    // At width 700, 644 pixels remain between the 28-pixel margins, and the right-hand controls
    // run from x 328 to 672. Rows go down from 28: 300 for the device area, a gap of 12, the size
    // box at 340, a gap of 12, the two toggles at 392 and 436, a gap of 4, and the tail slider at
    // 484. The folder row and buttons sit at 658 and 706, with the buttons 8 apart: 28 + 160 + 8 =
    // 196 and 196 + 85 + 8 = 289.
    const std::vector<Case> cases {
        { 700, 780,
          R (28, 28, 644, 300), R (328, 340, 344, 40), R (28, 392, 644, 44), R (28, 436, 644, 44), R (328, 484, 344, 40),
          R (28, 658, 644, 40), R (28, 706, 160, 40), R (196, 706, 85, 40), R (289, 706, 220, 40) },
        // Too small: rows are cut to what is left, down to nothing, and the buttons to the width.
        { 400, 500,
          R (28, 28, 344, 300), R (328, 340, 44, 40), R (28, 392, 344, 44), R (28, 436, 344, 36), R (328, 472, 44, 0),
          R (28, 472, 344, 0), R (28, 472, 160, 0), R (196, 472, 85, 0), R (289, 472, 83, 0) },
    };

    // At 400 × 500 the content ends at 472. The tails toggle keeps 36 pixels, everything after it
    // has height 0 at y 472, the size box narrows to 44, and the rescan button narrows to 83 (372
    // − 289).
    for (const auto& c : cases)
    {
        auto panel = makePanel();
        panel->setSize (c.width, c.height);
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));

        // The device selector takes the top of its area and then fits its height to what it shows.
        const auto device = panel->getDeviceSelector().getBounds();
        // x, y and width must match exactly, while the height may shrink below the area's, as the
        // next check allows.
        EXPECT_EQ (device.withHeight (c.device.getHeight()), c.device);
        EXPECT_LE (device.getHeight(), c.device.getHeight());
        EXPECT_EQ (panel->getInterfaceSizeBox().getBounds(), c.sizeBox);
        EXPECT_EQ (panel->getMuteInactiveToggle().getBounds(), c.mute);
        EXPECT_EQ (panel->getPreserveTailsToggle().getBounds(), c.tails);
        EXPECT_EQ (panel->getMaximumTailSlider().getBounds(), c.tailSlider);
        EXPECT_EQ (panel->getFolderSelector().getBounds(), c.folders);
        EXPECT_EQ (panel->getAddFolderButton().getBounds(), c.add);
        EXPECT_EQ (panel->getRemoveFolderButton().getBounds(), c.remove);
        EXPECT_EQ (panel->getRescanButton().getBounds(), c.rescan);
    }
}

TEST_F (SettingsPanelTest, TurningTailsOffGreysOutTheTailRow)
{
    BrennicLookAndFeel lookAndFeel;
    auto panel = makePanel();
    panel->setLookAndFeel (&lookAndFeel);
    panel->setSize (BrennicSettingsPanel::panelWidth, BrennicSettingsPanel::panelHeight);

    // The row's caption and the slider's value box, where the text is.
    auto& slider = panel->getMaximumTailSlider();
    // Finds the slider's own child label, which shows its value, among its descendants.
    auto valueBoxes = findAll (slider, [] (juce::Component& c) { return dynamic_cast<juce::Label*> (&c) != nullptr; });
    ASSERT_EQ (valueBoxes.size(), 1);
    // Shifted by the slider's position, from the slider's coordinates into the panel's, which is
    // where the rendered image is sampled.
    const auto valueBox = valueBoxes[0]->getBounds() + slider.getPosition();

    // Renders the panel, saves the picture under a numbered name, and returns the brightness
    // measure of the caption and of the value box.
    auto rowBrightness = [&, step = 0] () mutable
    {
        const auto image = render (*panel);
        saveForInspection (image, "brennic-settings-tails-" + juce::String (step++) + ".png");
        return std::pair { brightestTenth (image, panel->getMaximumTailLabel().getBounds()),
                           brightestTenth (image, valueBox) };
    };

    ASSERT_TRUE (panel->getMaximumTailSlider().isEnabled());
    const auto lit = rowBrightness();

    // Switching tails off reports false and disables the caption and the slider; their rendered
    // text must then measure more than 20 darker.
    panel->getPreserveTailsToggle().triggerClick();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return tails.size() == 1; }, 2000));
    EXPECT_FALSE (tails.back());
    EXPECT_FALSE (panel->getMaximumTailLabel().isEnabled());
    EXPECT_FALSE (panel->getMaximumTailSlider().isEnabled());

    const auto greyed = rowBrightness();
    EXPECT_LT (greyed.first, lit.first - 20.0) << "the label's text is dimmed";
    EXPECT_LT (greyed.second, lit.second - 20.0) << "the slider's value is dimmed";

    // The crossfade rows stay as they were.
    EXPECT_TRUE (panel->getCrossfadeSlider().isEnabled());
    EXPECT_TRUE (panel->getBankCrossfadeSlider().isEnabled());

    // Switching tails back on reports true and enables both again.
    panel->getPreserveTailsToggle().triggerClick();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return tails.size() == 2; }, 2000));
    EXPECT_TRUE (tails.back());
    EXPECT_TRUE (panel->getMaximumTailLabel().isEnabled());
    EXPECT_TRUE (panel->getMaximumTailSlider().isEnabled());

    // Opened with tails off, the row starts greyed out.
    Values off;
    off.preserveTails = false;
    // The starting value alone decides the row's state, with no click involved.
    auto second = makePanel (off);
    EXPECT_FALSE (second->getMaximumTailLabel().isEnabled());
    EXPECT_FALSE (second->getMaximumTailSlider().isEnabled());

    panel->setLookAndFeel (nullptr);
}

TEST_F (SettingsPanelTest, FolderListHasASectionPerKindAndSelectsTheFirstStandardFolder)
{
    const auto standard = utf8 (u8"# Стандартные папки");
    const auto added = utf8 (u8"# Добавленные папки");

    struct Case
    {
        juce::StringArray standardFolders, addedFolders;
        juce::StringArray list;
        int selectedId;
    };

    // Standard folders take their position plus one as ID, and added ones take 1000 plus their
    // position. Empty entries are dropped but keep their number, which is why /opt/vst3 is 3 and
    // /c is 1002. Each section has a heading, and the separator appears only when both sections
    // are present.
    const std::vector<Case> cases {
        { { "/usr/lib/vst3", "/usr/local/lib/vst3" }, {},
          { standard, "1 /usr/lib/vst3", "2 /usr/local/lib/vst3" }, 1 },
        { { "/usr/lib/vst3", "", "/opt/vst3" }, { "/home/me/plugins" },
          { standard, "1 /usr/lib/vst3", "3 /opt/vst3", "-", added, "1000 /home/me/plugins" }, 1 },
        { {}, { "/a", "", "/c" },
          { added, "1000 /a", "1002 /c" }, 0 },
        { {}, {}, {}, 0 },
    };

    for (const auto& c : cases)
    {
        Values v;
        v.standardFolders = c.standardFolders;
        v.addedFolders = c.addedFolders;
        auto panel = makePanel (v);
        auto& box = panel->getFolderSelector();

        EXPECT_EQ (listOf (box), c.list) << c.list.joinIntoString (" | ");
        // The first standard folder is selected. With no standard folders nothing is selected, not
        // even an added folder.
        EXPECT_EQ (box.getSelectedId(), c.selectedId);
        // In every case the tooltip equals the shown text.
        EXPECT_EQ (box.getTooltip(), box.getText());
        // Remove starts disabled in each case, since no added folder is selected on opening.
        EXPECT_FALSE (panel->getRemoveFolderButton().isEnabled());

        if (c.selectedId == 0)
        {
            // With nothing selected the box shows empty text and the placeholder instead.
            EXPECT_TRUE (box.getText().isEmpty());
            EXPECT_EQ (box.getTextWhenNothingSelected(), utf8 (u8"Выберите папку"));
        }
    }

    EXPECT_EQ (reports(), 0);
}

TEST_F (SettingsPanelTest, RemoveIsEnabledOnlyForAnAddedFolder)
{
    Values v;
    v.addedFolders = { "/home/me/plugins", "/home/me/more" };
    auto panel = makePanel (v);
    auto& box = panel->getFolderSelector();
    auto& remove = panel->getRemoveFolderButton();

    struct Step { int id; bool removeEnabled; juce::String tooltip; };

    // IDs from 1000 up are added folders and enable Remove; 1 and 2 are standard folders and
    // disable it.
    for (const auto& step : { Step { 1001, true, "/home/me/more" }, Step { 2, false, "/usr/local/lib/vst3" },
                              Step { 1000, true, "/home/me/plugins" }, Step { 1, false, "/usr/lib/vst3" } })
    {
        box.setSelectedId (step.id, juce::sendNotificationSync);
        EXPECT_EQ (remove.isEnabled(), step.removeEnabled) << step.id;
        EXPECT_EQ (box.getTooltip(), step.tooltip) << step.id;
    }

    // Removing the selected added folder reports the rest and falls back to the first standard one.
    box.setSelectedId (1000, juce::sendNotificationSync);
    // Removing reports the remaining added folders through the folder callback, which also deletes
    // the cache file.
    remove.triggerClick();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return folderReports.size() == 1; }, 2000));
    EXPECT_EQ (folderReports.back(), juce::StringArray { "/home/me/more" });
    EXPECT_EQ (panel->getAddedFolders(), juce::StringArray { "/home/me/more" });
    EXPECT_EQ (box.getSelectedId(), 1);
    EXPECT_FALSE (remove.isEnabled());
    EXPECT_EQ (listOf (box).size(), 6);   // heading, two standard folders, separator, heading, one added

    // A disabled "Убрать" does nothing.
    remove.triggerClick();
    // Gives any queued click time to arrive before checking that nothing more was reported.
    pumpMessagesFor (200);
    EXPECT_EQ (folderReports.size(), 1u);
}

TEST_F (SettingsPanelTest, AddingAChosenFolder)
{
    TempFolders temp;
    const auto plugins = temp.folder ("Plugins");
    // Where names ignore case, this is the same folder as Plugins.
    const auto otherCase = temp.folder ("plugins");   // a second folder where names keep their case
    const auto more = temp.folder ("More");
    const auto file = temp.file ("notes.txt");
    // Decides which result the letter-case case expects.
    const bool caseSensitive = juce::File::areFileNamesCaseSensitive();

    struct Case
    {
        const char* what;
        juce::Array<juce::URL> chosen;
        juce::StringArray addedAfter;   // the reported list; empty when nothing may be reported
        bool reported;
    };

    // Only the first local URL counts, so the remote one and otherCase are ignored in the fourth
    // case. A folder that is already listed is still reported, with the list unchanged.
    // Cancelling, a file, a missing folder and remote-only choices report nothing.
    const std::vector<Case> cases {
        { "a new folder", chosen ({ local (more) }), { plugins, more }, true },
        { "a folder already listed", chosen ({ local (plugins) }), { plugins }, true },
        { "the listed folder under another letter case",
          chosen ({ local (otherCase) }), caseSensitive ? juce::StringArray { plugins, otherCase } : juce::StringArray { plugins }, true },
        { "the first local location counts", chosen ({ juce::URL ("https://example.com/vst3"), local (more), local (otherCase) }),
          { plugins, more }, true },
        { "cancelled", chosen ({}), {}, false },
        { "a file", chosen ({ local (file) }), {}, false },
        { "a folder that does not exist", chosen ({ local (temp.root.getChildFile ("gone").getFullPathName()) }), {}, false },
        { "only remote locations", chosen ({ juce::URL ("https://example.com/vst3") }), {}, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        folderReports.clear();
        // Each case starts with a cache file present, so its removal shows that a report happened.
        cacheFile.getParentDirectory().createDirectory();
        ASSERT_TRUE (cacheFile.replaceWithText ("<cache/>"));

        Values v;
        v.addedFolders = { plugins };
        auto panel = makePanel (v);
        // Called directly with a result, the way the chooser's answer would arrive, without
        // opening a dialog.
        panel->addChosenFolder (c.chosen);

        if (! c.reported)
        {
            EXPECT_TRUE (folderReports.empty());
            EXPECT_EQ (panel->getAddedFolders(), juce::StringArray { plugins });
            EXPECT_TRUE (cacheFile.existsAsFile()) << "nothing chosen, the cache stays";
            // An unreported choice leaves the first standard folder selected.
            EXPECT_EQ (panel->getFolderSelector().getSelectedId(), 1);
            continue;
        }

        ASSERT_EQ (folderReports.size(), 1u);
        EXPECT_EQ (folderReports.back(), c.addedAfter);
        EXPECT_EQ (panel->getAddedFolders(), c.addedAfter);
        EXPECT_FALSE (cacheFile.exists()) << "every reported choice drops the plug-in cache";

        // The chosen folder, or the entry it matched, is selected and can be removed.
        juce::String firstLocal;

        // The expected selection is the first local path among the chosen URLs. It is matched with
        // isSameFolder, so letter case follows the file system.
        for (const auto& url : c.chosen)
            if (url.isLocalFile() && firstLocal.isEmpty())
                firstLocal = url.getLocalFile().getFullPathName();

        const auto& box = panel->getFolderSelector();
        // The selected item is an added folder, which is why Remove is enabled.
        EXPECT_GE (box.getSelectedId(), BrennicSettingsPanel::addedFolderIdBase);
        EXPECT_TRUE (BrennicSettingsPanel::isSameFolder (box.getText(), firstLocal)) << box.getText();
        EXPECT_TRUE (panel->getRemoveFolderButton().isEnabled());
    }
}

TEST_F (SettingsPanelTest, SameFolderFollowsTheFileSystemsRuleForLetterCase)
{
    const bool caseSensitive = juce::File::areFileNamesCaseSensitive();

    struct Case { juce::String a, b; bool same; };

    // Trailing separators do not matter, and letter case matters only where the file system says
    // so. A relative path equals only the same text.
    for (const auto& c : std::vector<Case> {
             { "/home/me/VST3", "/home/me/VST3", true },
             { "/home/me/VST3", "/home/me/VST3/", true },        // one folder, written two ways
             { "/home/me/VST3", "/home/me/vst3", ! caseSensitive },
             { "/home/me/VST3", "/home/me/VST", false },
             { "relative/VST3", "relative/VST3", true },        // a hand-edited entry is compared as text
             { "relative/VST3", "/relative/VST3", false },
             { "", "", true } })
        EXPECT_EQ (BrennicSettingsPanel::isSameFolder (c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST_F (SettingsPanelTest, AddFolderOpensAChooserWhoseLateAnswerIsIgnored)
{
    Values v;
    v.addedFolders = { "relative/entry" };   // not a usable start: the chooser starts at home
    auto panel = makePanel (v);

    // The chooser's own window (no desktop chooser program here), once it is up.
    const auto openChooser = [&]() -> juce::Component*
    {
        panel->getAddFolderButton().triggerClick();
        juce::Component* chooser = nullptr;
        pumpMessagesUntil ([&]
        {
            // The chooser counts as open only once the panel holds one and the modal component is
            // the framework's chooser dialog box.
            chooser = panel->getFolderChooser() != nullptr ? dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent())
                                                           : nullptr;
            return chooser != nullptr;
        }, 5000);
        return chooser;
    };

    // Answered while the dialog is open, the chooser adds its folder (it started at home).
    auto* chooser = openChooser();
    ASSERT_NE (chooser, nullptr);
    // Result 1 accepts the folder the dialog shows.
    chooser->exitModalState (1);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return folderReports.size() == 1; }, 2000));
    // Index 1 is the new entry, after the existing relative one.
    EXPECT_TRUE (BrennicSettingsPanel::isSameFolder (folderReports.back()[1], home.getHome().getFullPathName())) << folderReports.back()[1];

    // Answered the same way, but the dialog goes away before the answer is delivered: nothing
    // may be reported afterwards.
    chooser = openChooser();
    ASSERT_NE (chooser, nullptr);
    chooser->exitModalState (1);
    // Destroys the panel after the answer has been posted but before it has been delivered.
    panel.reset();
    // Any late answer would arrive during this pumping, and the count must stay at one.
    pumpMessagesFor (300);
    EXPECT_EQ (folderReports.size(), 1u);
}

TEST_F (SettingsPanelTest, TranslationTableCoversTheDeviceSelectorsTexts)
{
    // Built apart from the installed table, so the table itself is tested as well as TRANS.
    const auto strings = BrennicTranslations::create();
    EXPECT_EQ (strings->getLanguageName(), "Russian");
    EXPECT_EQ (strings->getCountryCodes(), juce::StringArray { "ru" });

    struct Case { const char* key; const char* shown; };

    for (const auto& c : { Case { "none", u8"нет" },
                           Case { "Error when trying to open audio device!", u8"Не удалось открыть аудиоустройство" },
                           Case { "OK", u8"ОК" },
                           Case { "Opens the device's own control panel", u8"Открывает панель управления устройства" },
                           Case { "Resets the audio interface - sometimes needed after changing a device's properties in its custom control panel",
                                  u8"Перезапускает аудиоинтерфейс после изменения его настроек" },
                           Case { "Audio device type:", u8"Тип аудиоустройства:" },
                           Case { "Bluetooth MIDI", "Bluetooth MIDI" },
                           Case { "MIDI Output:", u8"MIDI-выход:" } })
    {
        // Checked both through the table and through TRANS, which uses the installed translations.
        EXPECT_EQ (strings->translate (c.key), utf8 (c.shown)) << c.key;
        EXPECT_EQ (TRANS (c.key), utf8 (c.shown)) << c.key << " (installed)";
    }

    // All 25 entries parse: count the pairs that translate to something else.
    int translated = 0;

    // Each entry is a line starting with a quote; its key is the text up to the next quote.
    for (const auto& line : juce::StringArray::fromLines (BrennicTranslations::localisationText()))
        if (line.startsWithChar ('"'))
        {
            const auto key = line.fromFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
            translated += strings->translate (key) != key ? 1 : 0;
        }

    // 24 of the 25 keys translate to different text.
    EXPECT_EQ (translated, 24);   // "Bluetooth MIDI" stays as it is
}

TEST_F (SettingsPanelTest, DeviceSelectorSpeaksRussianAndShowsNoMidi)
{
    // A JACK server of this test's own, so the selector has a real device to describe.
    const std::string serverName = "brennic-settings-" + std::to_string (::getpid());
    // Putting the process ID in the name keeps test processes that run at the same time from
    // sharing one server.
    brennic::test::JackDummyServer jack (serverName);

    BRENNIC_REQUIRE_PART (jack.start(), "A JACK server (jackd with the dummy driver)");

    // Saved so the variable can be restored after the inner block.
    const auto previous = juce::SystemStats::getEnvironmentVariable ("JACK_DEFAULT_SERVER", {});
    ::setenv ("JACK_DEFAULT_SERVER", serverName.c_str(), 1);

    {
        // Kept in its own block, so the manager, the panel and the device are gone before the
        // environment variable is restored.
        juce::AudioDeviceManager manager;
        const auto setup = juce::parseXML ("<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" audioInputDeviceName=\"system\"/>");
        // Asks for two inputs and two outputs from the setup XML, without falling back to a
        // default device on failure; the error text goes into the failure message.
        const auto error = manager.initialise (2, 2, setup.get(), false);
        juce::String found;

        // Lists every device type and its devices for the failure message below.
        for (auto* type : manager.getAvailableDeviceTypes())
            found << type->getTypeName() << ": " << type->getDeviceNames().joinIntoString (", ") << "; ";

        ASSERT_NE (manager.getCurrentAudioDevice(), nullptr) << "JACK device did not open: " << error << " / " << found;

        // The callbacks are null because the test changes no setting and only reads what the
        // selector shows.
        auto panel = std::make_unique<BrennicSettingsPanel> (
            manager, false, true, 4.0, 60.0, 8.0, 1.0f, juce::StringArray { "/usr/lib/vst3" }, juce::StringArray {},
            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        BrennicLookAndFeel lookAndFeel;
        panel->setLookAndFeel (&lookAndFeel);
        panel->setSize (BrennicSettingsPanel::panelWidth, BrennicSettingsPanel::panelHeight);

        // The selector fills in its rows as the device manager reports the device.
        const juce::StringArray expectedTexts { utf8 (u8"Тип аудиоустройства:"), utf8 (u8"Частота дискретизации:"), utf8 (u8"Размер аудиобуфера:") };
        juce::StringArray texts;
        // The selector adds its rows as the manager reports the device, so the texts are polled
        // for up to 5 seconds.
        pumpMessagesUntil ([&]
        {
            texts = visibleTexts (panel->getDeviceSelector());

            for (const auto& expected : expectedTexts)
                if (! texts.contains (expected))
                    return false;

            return true;
        }, 5000);

        for (const auto& expected : expectedTexts)
            EXPECT_TRUE (texts.contains (expected)) << expected << " in " << texts.joinIntoString (" | ");

        // Nothing of the framework's English is left on screen.
        const auto table = BrennicTranslations::create();

        for (const auto& t : texts)
        {
            // No MIDI row may be shown at all.
            EXPECT_FALSE (t.containsIgnoreCase ("MIDI")) << t;
            // A shown text still equal to a key of the table would translate to something else, so
            // every text must come back unchanged.
            EXPECT_TRUE (table->translate (t) == t) << "untranslated: " << t;
        }

        saveForInspection (render (*panel), "brennic-settings-panel.png");
        panel->setLookAndFeel (nullptr);
        panel.reset();
        manager.closeAudioDevice();
    }

    // Restores the variable as it was, removing it if it was not set before.
    if (previous.isEmpty())
        ::unsetenv ("JACK_DEFAULT_SERVER");
    else
        ::setenv ("JACK_DEFAULT_SERVER", previous.toRawUTF8(), 1);
}

TEST_F (SettingsPanelTest, ShowsAsAModalDialogOverTheMainWindow)
{
    // The test needs a display to show its windows on.
    ASSERT_TRUE (display().isAvailable());

    BrennicLookAndFeel lookAndFeel;
    juce::Component mainComponent;
    mainComponent.setLookAndFeel (&lookAndFeel);
    mainComponent.setSize (1180, 384);
    // A real desktop window with a title bar, over which the dialog is shown.
    mainComponent.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    mainComponent.centreWithSize (1180, 384);
    mainComponent.setVisible (true);

    auto panel = makePanel();
    // SafePointers become null when their component is deleted, which is how the test sees the
    // dialog and the panel go away.
    juce::Component::SafePointer<BrennicSettingsPanel> shown (panel.get());
    // showDialog takes the panel and returns the dialog window that now holds it.
    juce::Component::SafePointer<juce::DialogWindow> dialog (BrennicSettingsPanel::showDialog (std::move (panel), mainComponent));
    ASSERT_NE (dialog, nullptr);

    const auto title = utf8 (u8"Настройки Brennic");
    const auto pid = (int) ::getpid();
    // Waits for exactly one window with this title from this process.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return display().findWindows (title, pid).size() == 1; }, 5000));

    EXPECT_EQ (dialog->getName(), title);
    EXPECT_TRUE (dialog->isCurrentlyModal());
    EXPECT_FALSE (dialog->isResizable());
    EXPECT_TRUE (dialog->isUsingNativeTitleBar());
    EXPECT_EQ (dialog->getBackgroundColour(), BrennicPalette::panel);
    ASSERT_NE (shown, nullptr);
    EXPECT_EQ (shown->getBounds().getWidth(), BrennicSettingsPanel::panelWidth);
    EXPECT_EQ (shown->getBounds().getHeight(), BrennicSettingsPanel::panelHeight);
    EXPECT_TRUE (shown->isOpaque());
    EXPECT_EQ (&shown->getLookAndFeel(), &lookAndFeel);
    // The dialog's centre must lie within 40 pixels of the main window's centre.
    EXPECT_LE ((dialog->getScreenBounds().getCentre() - mainComponent.getScreenBounds().getCentre()).getDistanceFromOrigin(), 40);

    pumpMessagesFor (300);
    display().screenshot (brennic::test::inspectionFile ("brennic-settings-dialog.png"));

    // Escape closes it, and the dialog and its panel are gone without anything being reported.
    static_cast<juce::Component&> (*dialog).keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    // Both SafePointers must clear within 5 seconds of the Escape key.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return dialog == nullptr && shown == nullptr; }, 5000));
    EXPECT_EQ (reports(), 0);

    // An owner going away with the dialog open deletes it first, while the look and feel and the
    // device manager it uses still exist.
    dialog = BrennicSettingsPanel::showDialog (makePanel(), mainComponent);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return display().findWindows (title, pid).size() == 1; }, 5000));
    ASSERT_TRUE (dialog->isCurrentlyModal());
    // Deleting the dialog directly, as an owner going away would, must leave no modal component
    // behind.
    delete dialog.getComponent();
    EXPECT_TRUE (pumpMessagesUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }, 2000))
        << "a modal component outlived the dialog";

    mainComponent.setLookAndFeel (nullptr);
}
