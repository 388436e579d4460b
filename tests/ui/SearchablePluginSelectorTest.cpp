/*
 * Tests for the plug-in search selector and its popup. The popup's static helpers for filtering,
 * choosing the highlighted row, sizing and reading items, and the selector's key check, are tested
 * directly on the shared `knownPlugins` list. The rest places a selector in a window on an X
 * display owned by the process and drives the popup by feeding key presses and clicks to it,
 * either from the selector or inside a `CallOutBox` of the test's own. Results that settle on the
 * message loop are waited for by pumping messages until a condition holds or a timeout passes. The
 * display must exist before the framework first talks to X, which the global environment
 * guarantees by creating it before any test runs.
 */
#include "ui/BrennicLookAndFeel.h"
#include "ui/SearchablePluginPopup.h"
#include "ui/SearchablePluginSelector.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using brennic::test::pumpMessagesFor;
using brennic::test::pumpMessagesUntil;

namespace
{
    // Decodes the bytes as UTF-8, which the Cyrillic literals below need to compare equal to the
    // popup's texts.
    juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

    // Ids run 1 to 5 in list order, and every expected id vector in the tests keeps that order.
    // Every text ends in " / VST3", and "zam" hits ids 2, 3 and 5 because "ZaMultiComp" begins
    // with "ZaM" when case is ignored.
    const std::vector<SearchablePluginItem> knownPlugins {
        { 1, "BrennicFixtureDelay / VST3" },
        { 2, "ZamDelay / VST3" },
        { 3, "ZamVerb / VST3" },
        { 4, utf8 (u8"Ревербератор / VST3") },
        { 5, "ZaMultiComp / VST3" },
    };

    // Keeps the items' order, so comparing the result also checks the order the filter returns.
    std::vector<int> idsOf (const std::vector<SearchablePluginItem>& items)
    {
        std::vector<int> ids;
        for (const auto& item : items)
            ids.push_back (item.id);
        return ids;
    }

    // Adds the items in the given order with their own ids, so row positions in the popup follow
    // that order.
    void fill (juce::ComboBox& box, const std::vector<SearchablePluginItem>& items)
    {
        for (const auto& item : items)
            box.addItem (item.text, item.id);
    }

    // Looks only at direct children, which is where a `CallOutBox` given the window as parent ends
    // up. Returns the first one found, or nullptr when no bubble is up.
    juce::CallOutBox* findCallOut (juce::Component& parent)
    {
        for (auto* child : parent.getChildren())
            if (auto* box = dynamic_cast<juce::CallOutBox*> (child))
                return box;
        return nullptr;
    }

    // Function-local static, built on the first call and shared by every test in the process.
    brennic::test::XDisplay& display()
    {
        // Lives until the process ends, after the framework has closed its connection to it.
        static brennic::test::XDisplay xDisplay;
        return xDisplay;
    }

    /** The display must be there before the framework first talks to X, which happens in the
        first test that touches the desktop. */
    struct DisplayFirst : ::testing::Environment
    {
        // Calling `display()` here forces the X display into existence before the first test
        // reaches the desktop.
        void SetUp() override { display(); }
    };

    // gtest takes ownership of the environment; the variable only makes the registration run
    // during static initialisation.
    [[maybe_unused]] auto* const displayFirst = ::testing::AddGlobalTestEnvironment (new DisplayFirst);

    /** A selector inside a window on the (X) desktop, as in a rack strip. */
    struct SelectorInWindow
    {
        // Declared first so it is destroyed last, after the window and selector that may still
        // refer to it.
        BrennicLookAndFeel lookAndFeel;
        juce::Component window;
        SearchablePluginSelector selector;
        // Counts the selector's change notifications; it starts at 0 because the handler is set
        // after the initial selection.
        int changes = 0;

        explicit SelectorInWindow (const std::vector<SearchablePluginItem>& items = knownPlugins, int selectedId = 0)
        {
            window.setLookAndFeel (&lookAndFeel);
            // Large enough that a bubble pointing at the selector at (200, 100) fits inside the
            // window.
            window.setSize (900, 600);

            // Without a display the window stays off the desktop; tests that need keyboard focus
            // assert the display separately.
            if (display().isAvailable())
            {
                window.addToDesktop (0);
                window.setVisible (true);
                window.toFront (true);
            }

            selector.setBounds (200, 100, 255, 38);
            window.addAndMakeVisible (selector);
            fill (selector, items);
            // Id 0 leaves nothing selected. `dontSendNotification` together with the later
            // `onChange` assignment keeps `changes` at 0 after setup.
            selector.setSelectedId (selectedId, juce::dontSendNotification);
            selector.onChange = [this] { ++changes; };
        }

        ~SelectorInWindow()
        {
            // Close any bubble still up before the window goes, as the owner of a real window would.
            if (auto* box = findCallOut (window))
                box->dismiss();
            // Dismissal finishes on the message loop, so this waits up to 3000 ms for the bubble
            // to leave before the look and feel is detached.
            pumpMessagesUntil ([this] { return findCallOut (window) == nullptr; }, 3000);
            window.setLookAndFeel (nullptr);
        }
    };

    /** The popup shown in a CallOutBox of its own, so closing is visible as the box hiding itself. */
    struct PopupInCallOut
    {
        // Declared before the box because the box's constructor takes the popup. Members are built
        // in declaration order and destroyed in reverse, so the box goes first.
        SearchablePluginPopup popup;
        juce::CallOutBox box;

        // The selector is a child of the window, so its bounds are already in the window's
        // coordinates, where the box is placed.
        PopupInCallOut (SearchablePluginSelector& selector, juce::Component& window)
            : popup (selector), box (popup, selector.getBounds(), &window)
        {
            box.setVisible (true);
        }

        void press (int keyCode, juce::ModifierKeys modifiers = {})
        {
            // Calls the field's `keyPressed` directly, so no keyboard focus is needed. The key
            // carries no text character.
            popup.getSearchField().keyPressed (juce::KeyPress (keyCode, modifiers, 0));
        }

        /** Types as the user would: each character through the field's key handling. */
        void type (const juce::String& text)
        {
            // `getAndAdvance` decodes one whole code point per step, so a Cyrillic letter arrives
            // as one key press with its character as both code and text.
            for (auto p = text.getCharPointer(); ! p.isEmpty();)
            {
                const auto c = p.getAndAdvance();
                popup.getSearchField().keyPressed (juce::KeyPress ((int) c, {}, c));
            }
        }

        bool settlesOn (const std::vector<int>& ids)
        {
            // Returns false after 2000 ms without a match, which is why callers wrap it in
            // `ASSERT_TRUE`.
            return pumpMessagesUntil ([&] { return idsOf (popup.getFilteredItems()) == ids; }, 2000);
        }
    };
}

// The expected behaviour is a case-insensitive plain substring match on the trimmed search against
// the whole text, suffix included. Blank input keeps every item, and results keep the list order.
TEST (SearchablePluginFilter, MatchesTrimmedTextAnywhereIgnoringCase)
{
    struct Case { juce::String search; std::vector<int> ids; };

    for (const auto& c : std::vector<Case> {
             { "", { 1, 2, 3, 4, 5 } },
             { "   ", { 1, 2, 3, 4, 5 } },
             { "delay", { 1, 2 } },
             { "  \tDELAY \n", { 1, 2 } },                  // trimmed, any case
             { "VST3", { 1, 2, 3, 4, 5 } },                 // every text ends in " / VST3"
             { "vst3", { 1, 2, 3, 4, 5 } },
             { "Delay / V", { 1, 2 } },                     // the suffix is part of the text
             { "zam", { 2, 3, 5 } },                        // "ZaMultiComp" too, ignoring case
             { "zamv", { 3 } },
             { "fixture delay", {} },                       // plain substring: no word splitting
             { utf8 (u8"РЕВЕР"), { 4 } },                   // Cyrillic folds too
             { utf8 (u8"бератор / vst"), { 4 } },
             { "verb", { 3 } },
             { "xyz", {} },
         })
    {
        // Streaming the search text into the message shows which case failed.
        EXPECT_EQ (idsOf (SearchablePluginPopup::filter (knownPlugins, c.search)), c.ids) << "search '" << c.search << "'";
    }
}

TEST (SearchablePluginFilter, RowToHighlight)
{
    // Rows hold ids 2 to 5, so row = id - 2. For example, current id 4 gives row 2 and current id
    // 5 gives row 3.
    const std::vector<SearchablePluginItem> rows (knownPlugins.begin() + 1, knownPlugins.end());   // ids 2..5

    struct Case { const char* search; std::optional<int> currentId; int row; };

    // With a blank search the current plug-in's row is highlighted; a zero, missing or absent id
    // falls back to row 0. Any typed text highlights the first match, even when the current id
    // would match.
    for (const auto& c : { Case { "", 4, 2 },             // the current plug-in's row
                           Case { "  ", 5, 3 },
                           Case { "", 0, 0 },             // nothing selected
                           Case { "", 1, 0 },             // current id not in the list
                           Case { "", std::nullopt, 0 },  // selector gone
                           Case { "z", 4, 0 } })          // typing highlights the first match
        EXPECT_EQ (SearchablePluginPopup::rowToSelect (rows, c.search, c.currentId), c.row)
            << "'" << c.search << "' current " << c.currentId.value_or (-1);

    // An empty list gives -1 whatever the search or current id.
    EXPECT_EQ (SearchablePluginPopup::rowToSelect ({}, "", 2), -1);
    EXPECT_EQ (SearchablePluginPopup::rowToSelect ({}, "x", std::nullopt), -1);
}

TEST (SearchablePluginFilter, PopupHeightFollowsRowCount)
{
    // Worked through the formula: 3 rows give 12 + 42 + 8 + 114 + 12 = 188, and 0 rows are raised
    // to 2, giving the same 150 as 2 rows.
    struct Case { int rows, height; };

    // 12 margin + 42 field + 8 gap + whole rows of 38 + 12 margin; 2 rows at least, 9 at most.
    for (const auto& c : { Case { 0, 150 }, Case { 2, 150 }, Case { 3, 188 }, Case { 9, 416 },
                           Case { 10, 416 }, Case { 250, 416 } })
        EXPECT_EQ (SearchablePluginPopup::heightFor (c.rows), c.height) << c.rows << " rows";
}

// The bubble never shows half a row, and the list keeps a margin to the bubble's edge.
TEST (SearchablePluginPopup, ListShowsWholeRowsWithAMargin)
{
    juce::ComboBox box;

    // One `ComboBox` is cleared and refilled each round, so the rows also pass through `itemsOf`
    // before reaching a fresh selector.
    for (const int rows : { 0, 1, 3, 8, 9, 10, 40 })
    {
        box.clear();

        for (int id = 1; id <= rows; ++id)
            box.addItem ("Plug-in " + juce::String (id) + " / VST3", id);

        SearchablePluginSelector selector;
        fill (selector, SearchablePluginPopup::itemsOf (box));
        SearchablePluginPopup popup (selector);
        // The list's layout is read right after construction, in the popup's own coordinates, with
        // no window or bubble involved.
        const auto list = popup.getList().getBounds();

        // The height must be a whole number of rows. The row count is clamped to 2 through
        // `maximumVisibleRows`, so 0 and 1 items still get two rows and 40 items are capped.
        EXPECT_EQ (list.getHeight() % SearchablePluginPopup::rowHeight, 0) << rows << " rows: " << list.toString();
        EXPECT_GE (list.getX(), 12) << rows;
        EXPECT_LE (list.getRight(), popup.getWidth() - 12) << rows;
        EXPECT_LE (list.getBottom(), popup.getHeight() - 12) << rows;
        EXPECT_EQ (list.getHeight() / SearchablePluginPopup::rowHeight,
                   juce::jlimit (2, SearchablePluginPopup::maximumVisibleRows, rows)) << rows;
    }
}

TEST (SearchablePluginFilter, ItemsSkipHeadingsAndSeparators)
{
    juce::ComboBox box;
    box.addSectionHeading ("Effects");
    box.addItem ("A / VST3", 7);
    box.addSeparator();
    box.addItem ("B / VST3", 3);

    // Headings and separators carry no id and are dropped. Ids keep the order they were added in,
    // 7 before 3, with no sorting.
    const auto items = SearchablePluginPopup::itemsOf (box);
    ASSERT_EQ (items.size(), 2u);
    EXPECT_EQ (items[0].id, 7);
    EXPECT_EQ (items[0].text, "A / VST3");
    EXPECT_EQ (items[1].id, 3);
}

// Each key is checked both through the static classifier and on a real selector. Each round builds
// its own window, whose destructor closes any bubble the previous key opened.
TEST (SearchablePluginSelector, OnlyUnmodifiedReturnSpaceAndDownOpenTheBubble)
{
    using K = juce::KeyPress;
    const juce::ModifierKeys none, shift (juce::ModifierKeys::shiftModifier),
        command (juce::ModifierKeys::commandModifier), alt (juce::ModifierKeys::altModifier);

    struct Case { K key; bool opens; };

    // A `KeyPress` built from a code alone has no modifiers. Any modifier on Return, Down or
    // Space, or any other key, must not open the bubble.
    for (const auto& c : { Case { K (K::returnKey), true }, Case { K (K::spaceKey, none, ' '), true },
                           Case { K (K::downKey), true },
                           Case { K (K::returnKey, shift, 0), false }, Case { K (K::downKey, command, 0), false },
                           Case { K (K::spaceKey, alt, ' '), false }, Case { K (K::upKey), false },
                           Case { K ('a', none, 'a'), false }, Case { K (K::escapeKey), false } })
    {
        EXPECT_EQ (SearchablePluginSelector::opensSearchPopup (c.key), c.opens) << c.key.getTextDescription();

        // The same through the selector itself: the bubble appears next to it, or does not.
        SelectorInWindow w (knownPlugins, 3);
        // Calls `keyPressed` directly on the selector, so the check does not depend on which
        // component has focus.
        w.selector.keyPressed (c.key);
        EXPECT_EQ (findCallOut (w.window) != nullptr, c.opens) << c.key.getTextDescription();
    }
}

TEST (SearchablePluginSelector, ShowsTheBubbleInsteadOfTheDropDown)
{
    SelectorInWindow w (knownPlugins, 3);
    w.selector.showPopup();   // what the framework calls for Return and accessibility actions

    auto* box = findCallOut (w.window);
    ASSERT_NE (box, nullptr);
    // Proves the stock drop-down list was not opened alongside the bubble.
    EXPECT_FALSE (w.selector.isPopupActive());

    // The popup is the box's only content, so it is child 0.
    auto* popup = dynamic_cast<SearchablePluginPopup*> (box->getChildComponent (0));
    ASSERT_NE (popup, nullptr);
    EXPECT_EQ (popup->getWidth(), 420);
    // Five items: 38 × 5 + 74 = 264, the same as `heightFor(5)`.
    EXPECT_EQ (popup->getHeight(), 38 * 5 + 74);
    EXPECT_EQ (popup->getItems().size(), 5u);
    EXPECT_EQ (popup->getList().getSelectedRow(), 2);   // id 3, the current plug-in
    // The bounds are expanded by 40 to allow for the gap and arrow between the bubble and the
    // selector.
    EXPECT_TRUE (box->getBounds().intersects (w.selector.getBounds().expanded (40)))
        << "the bubble points at the selector";

    // Focus only moves on a real desktop, so this step needs the display.
    ASSERT_TRUE (display().isAvailable());
    EXPECT_TRUE (pumpMessagesUntil ([&] { return popup->getSearchField().hasKeyboardFocus (false); }, 3000))
        << "the search field takes the keyboard once the bubble is up";

    // A picture of the bubble for the eye.
    const auto picture = w.window.createComponentSnapshot (box->getBounds().getUnion (w.selector.getBounds()).expanded (10));
    // Any earlier image is deleted first, so a failed write does not leave an old picture that
    // looks current.
    const auto file = brennic::test::inspectionFile ("brennic-plugin-search.png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    EXPECT_TRUE (out.openedOk() && juce::PNGImageFormat().writeImageToStream (picture, out));
    std::cout << "rendered " << file.getFullPathName() << "\n";
}

// Current id 4 sits at row 3 of the full list.
TEST (SearchablePluginPopup, TypingFiltersAndEscapeClearsThenCloses)
{
    SelectorInWindow w (knownPlugins, 4);
    PopupInCallOut p (w.selector, w.window);
    auto& field = p.popup.getSearchField();

    EXPECT_EQ (field.getTextToShowWhenEmpty(), utf8 (u8"Поиск плагина..."));
    EXPECT_EQ (field.getTitle(), utf8 (u8"Поиск по списку VST3-плагинов"));
    EXPECT_EQ (p.popup.getList().getSelectedRow(), 3);

    p.type ("zam");
    ASSERT_TRUE (p.settlesOn ({ 2, 3, 5 }));
    // Typing replaces the current-row highlight with the first match, here id 2.
    EXPECT_EQ (p.popup.getList().getSelectedRow(), 0) << "typing highlights the first match";
    EXPECT_TRUE (p.popup.getList().isVisible());

    p.press (juce::KeyPress::escapeKey);
    ASSERT_TRUE (p.settlesOn ({ 1, 2, 3, 4, 5 }));
    EXPECT_TRUE (field.isEmpty());
    EXPECT_TRUE (p.box.isVisible()) << "the first Escape only clears";
    EXPECT_EQ (p.popup.getList().getSelectedRow(), 3) << "back on the current plug-in";
    // `undo` returning false shows the cleared text is not kept in the field's undo history.
    EXPECT_FALSE (field.undo()) << "clearing forgets the typed text";
    EXPECT_TRUE (field.isEmpty());

    p.press (juce::KeyPress::escapeKey);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return ! p.box.isVisible(); }, 2000)) << "the second Escape closes";
    // Closing with Escape neither fires `onChange` nor changes the selection.
    EXPECT_EQ (w.changes, 0);
    EXPECT_EQ (w.selector.getSelectedId(), 4);
}

TEST (SearchablePluginPopup, NothingFoundShowsTheLabelInsteadOfTheList)
{
    SelectorInWindow w (knownPlugins, 2);
    PopupInCallOut p (w.selector, w.window);

    p.type ("qqq");
    // "qqq" matches nothing, so the expected id list is empty.
    ASSERT_TRUE (p.settlesOn ({}));
    EXPECT_TRUE (p.popup.getNothingFoundLabel().isVisible());
    EXPECT_EQ (p.popup.getNothingFoundLabel().getText(), utf8 (u8"Ничего не найдено"));
    EXPECT_FALSE (p.popup.getList().isVisible());
    EXPECT_EQ (p.popup.getList().getNumSelectedRows(), 0);

    // Return with nothing highlighted chooses nothing but still closes.
    p.press (juce::KeyPress::returnKey);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return ! p.box.isVisible(); }, 2000));
    // The extra 50 ms lets any late change notification arrive before asserting there was none.
    pumpMessagesFor (50);
    EXPECT_EQ (w.changes, 0);
    EXPECT_EQ (w.selector.getSelectedId(), 2);
}

TEST (SearchablePluginPopup, EmptyPluginListGivesTheSmallBubble)
{
    // No items and id 0 selected.
    SelectorInWindow w ({}, 0);
    w.selector.showSearchPopup();

    auto* box = findCallOut (w.window);
    ASSERT_NE (box, nullptr);
    auto* popup = dynamic_cast<SearchablePluginPopup*> (box->getChildComponent (0));
    ASSERT_NE (popup, nullptr);
    EXPECT_EQ (popup->getHeight(), 150);
    EXPECT_TRUE (popup->getNothingFoundLabel().isVisible());
    EXPECT_FALSE (popup->getList().isVisible());

    // Layout: the field on top, the list and the label sharing the rest above a 12-pixel margin.
    EXPECT_EQ (popup->getSearchField().getBounds(), juce::Rectangle<int> (12, 12, 396, 42));
    // Worked layout: width 420 - 2 × 12 = 396; the label starts at 12 + 42 + 8 = 62 and is 150 -
    // 62 - 12 = 76 high.
    EXPECT_EQ (popup->getNothingFoundLabel().getBounds(), juce::Rectangle<int> (12, 62, 396, 76));
    EXPECT_EQ (popup->getList().getBounds(), popup->getNothingFoundLabel().getBounds());
}

// The limit counts characters, whether they come in as key presses or as one inserted string.
TEST (SearchablePluginPopup, SearchTextIsLimitedToOneHundredCharacters)
{
    SelectorInWindow w;
    PopupInCallOut p (w.selector, w.window);

    p.type (juce::String::repeatedString ("a", 150));
    EXPECT_EQ (p.popup.getSearchField().getText().length(), 100);

    p.popup.getSearchField().clear();
    // 130 two-byte UTF-8 characters still leave 100 characters, so the cap is not in bytes.
    p.popup.getSearchField().insertTextAtCaret (juce::String::repeatedString (utf8 (u8"ж"), 130));
    EXPECT_EQ (p.popup.getSearchField().getText().length(), 100);
}

TEST (SearchablePluginPopup, ReturnChoosesTheHighlightedRowAsAComboBoxChange)
{
    SelectorInWindow w (knownPlugins, 1);
    PopupInCallOut p (w.selector, w.window);

    // Leading and trailing spaces and the upper case are ignored, leaving only id 3.
    p.type ("  VERB ");
    ASSERT_TRUE (p.settlesOn ({ 3 }));
    p.press (juce::KeyPress::returnKey);

    // The choice fires exactly one `onChange`, as a `ComboBox` change would, and the bubble
    // closes.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return w.changes == 1 && ! p.box.isVisible(); }, 2000));
    EXPECT_EQ (w.selector.getSelectedId(), 3);
    EXPECT_EQ (w.selector.getText(), "ZamVerb / VST3");
}

// Up and Down move the highlight while the caret stays in the search field; Return takes the
// highlighted row.
TEST (SearchablePluginPopup, KeysMoveTheHighlightAndReturnTakesIt)
{
    using K = juce::KeyPress;
    // Shift+Down is expected to leave the highlight alone and stay with the field.
    const auto shift = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);

    struct Key { int code; juce::ModifierKeys modifiers; };
    const Key down { K::downKey, {} }, up { K::upKey, {} }, pageDown { K::pageDownKey, {} }, pageUp { K::pageUpKey, {} },
              shiftDown { K::downKey, shift };

    struct Case
    {
        const char* name;
        int currentId;                 // the selector's plug-in when the bubble opens
        const char* typed;
        std::vector<Key> keys;
        const char* typedAfter;        // typed after the keys
        int row;                       // highlighted at the end, -1 for none
        int chosenId;                  // what Return chooses, 0 for nothing
    };

    // Traces: "down from it" starts on id 2 at row 1 and moves to row 2, id 3. In "typing starts
    // over", "zamv" narrows the list to id 3 and the highlight resets to row 0. In "nothing found"
    // there is no row (-1), so Return chooses nothing.
    for (const auto& c : std::vector<Case> {
             { "current plug-in",          2, "",    {},                     "",  1,  2 },
             { "down from it",             2, "",    { down },               "",  2,  3 },
             { "up stops at the top",      2, "",    { up, up, up },         "",  0,  1 },
             { "down through matches",     0, "zam", { down, down },         "",  2,  5 },
             { "down stops at the last",   0, "zam", { down, down, down, down }, "", 2, 5 },
             { "down then up",             0, "zam", { down, up },           "",  0,  2 },
             { "page down to the end",     0, "",    { pageDown },           "",  4,  5 },
             { "page up to the top",       5, "",    { pageUp },             "",  0,  1 },
             { "typing starts over",       0, "zam", { down, down },         "v", 0,  3 },
             { "shift+down is the field's",0, "",    { shiftDown },          "",  0,  1 },
             { "nothing found",            0, "xyz", { down, up },           "",  -1, 0 },
         })
    {
        SCOPED_TRACE (c.name);
        SelectorInWindow w (knownPlugins, c.currentId);
        PopupInCallOut p (w.selector, w.window);

        p.type (c.typed);
        // Waits for the typed text, then pumps 50 ms so filtering has run before the keys arrive.
        ASSERT_TRUE (pumpMessagesUntil ([&] { return p.popup.getSearchField().getText() == c.typed; }, 2000));
        pumpMessagesFor (50);

        for (const auto& key : c.keys)
            p.press (key.code, key.modifiers);

        p.type (c.typedAfter);
        // A fixed pump is used here, since the expected end state differs from case to case.
        pumpMessagesFor (100);

        const auto text = juce::String (c.typed) + c.typedAfter;
        EXPECT_EQ (p.popup.getSearchField().getText(), text) << "the keys leave the text alone";
        EXPECT_EQ (p.popup.getList().getSelectedRow(), c.row);

        if (c.row >= 0)
        {
            // `getRowPosition` with false gives list-relative coordinates, the same space as the
            // viewport's view area.
            EXPECT_TRUE (p.popup.getList().getViewport()->getViewArea().contains (
                p.popup.getList().getRowPosition (c.row, false)))
                << "the highlighted row is scrolled into view";
        }

        p.press (K::returnKey);
        EXPECT_TRUE (pumpMessagesUntil ([&] { return ! p.box.isVisible(); }, 2000));
        pumpMessagesFor (50);
        // `onChange` fires only when Return picks an id different from the current one. Otherwise
        // the selector keeps its current id.
        EXPECT_EQ (w.changes, c.chosenId != 0 && c.chosenId != c.currentId ? 1 : 0);
        EXPECT_EQ (w.selector.getSelectedId(), c.chosenId != 0 ? c.chosenId : c.currentId);
    }
}

// After filtering on "delay", row 1 of the filtered list {1, 2} is id 2, not id 2's row in the
// full list.
TEST (SearchablePluginPopup, ClickingARowChoosesIt)
{
    SelectorInWindow w (knownPlugins, 1);
    PopupInCallOut p (w.selector, w.window);

    p.type ("delay");
    ASSERT_TRUE (p.settlesOn ({ 1, 2 }));

    // Positions and pressure do not matter here; the event only has to name the list as its
    // source.
    const juce::MouseEvent click (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                  &p.popup.getList(), &p.popup.getList(), juce::Time::getCurrentTime(), {},
                                  juce::Time::getCurrentTime(), 1, false);
    p.popup.listBoxItemClicked (1, click);

    EXPECT_TRUE (pumpMessagesUntil ([&] { return w.changes == 1 && ! p.box.isVisible(); }, 2000));
    EXPECT_EQ (w.selector.getSelectedId(), 2);
}

// A rack removed while its bubble is open: the bubble still filters and closes, and choosing
// touches nothing.
TEST (SearchablePluginPopup, OutlivesItsSelector)
{
    // A plain component off the desktop is enough here. The selector is held by a `unique_ptr` so
    // it can be destroyed while the popup still refers to it.
    juce::Component window;
    window.setSize (900, 600);
    auto selector = std::make_unique<SearchablePluginSelector>();
    selector->setBounds (200, 100, 255, 38);
    window.addAndMakeVisible (*selector);
    fill (*selector, knownPlugins);

    PopupInCallOut p (*selector, window);
    // The selector is destroyed after the popup was built from it; the popup keeps its own items
    // and must go on working alone.
    selector.reset();

    p.type ("zam");
    ASSERT_TRUE (p.settlesOn ({ 2, 3, 5 }));
    p.press (juce::KeyPress::escapeKey);
    ASSERT_TRUE (p.settlesOn ({ 1, 2, 3, 4, 5 }));
    // With no selector there is no current id, so after clearing the highlight falls back to row
    // 0.
    EXPECT_EQ (p.popup.getList().getSelectedRow(), 0);

    p.press (juce::KeyPress::returnKey);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return ! p.box.isVisible(); }, 2000));
}
