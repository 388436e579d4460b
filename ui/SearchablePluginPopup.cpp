/*
 * Implements the searchable list that stands in for a plug-in combo box's menu: at construction it
 * copies the selector's items, and each change of the search text reruns the filter, refreshes the
 * list and picks the highlighted row. Arrow and page keys typed in the search field move the list
 * highlight without leaving the field; Return chooses the highlighted row, Escape first clears the
 * text and then closes, and a click chooses the clicked row. Choosing sets the selector's id with
 * an asynchronous notification, and closing dismisses the enclosing call-out box. Matching ignores
 * case in any script through foldCase.
 */
#include "ui/SearchablePluginPopup.h"

#include "ui/BrennicPalette.h"
#include "ui/BrennicStyle.h"
#include "ui/SearchablePluginSelector.h"
#include "base/Utf8Text.h"

#include <locale.h>
#include <wctype.h>
#if JUCE_MAC
 #include <xlocale.h>
#endif

namespace
{
    /** Lower case for any script. The program runs in the "C" locale, where towlower (and with it
        juce::String's ignore-case functions) folds only ASCII, so a Cyrillic plug-in name would
        not match its own text typed in the other case. */
    juce::String foldCase (const juce::String& text)
    {
        // Created once on the first call and kept for the rest of the run; if the locale is not
        // available, newlocale returns null and each character falls back to JUCE's own
        // lower-casing.
        static const locale_t unicodeLocale = newlocale (LC_CTYPE_MASK, "C.UTF-8", (locale_t) nullptr);

        std::vector<juce::juce_wchar> folded;
        // One UTF-32 unit per character plus the terminator.
        folded.reserve ((size_t) text.length() + 1);

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();
            folded.push_back (unicodeLocale != (locale_t) nullptr ? (juce::juce_wchar) towlower_l ((wint_t) c, unicodeLocale)
                                                                  : juce::CharacterFunctions::toLowerCase (c));
        }

        // CharPointer_UTF32 reads until a zero, so the terminator is required.
        folded.push_back (0);
        return juce::String (juce::CharPointer_UTF32 (folded.data()));
    }
}

SearchablePluginPopup::SearchablePluginPopup (SearchablePluginSelector& owner)
    : selector (&owner),
      items (itemsOf (owner))
{
    searchField.setTextToShowWhenEmpty (brennic::text (u8"Поиск плагина..."), BrennicPalette::muted);
    searchField.setTitle (brennic::text (u8"Поиск по списку VST3-плагинов"));
    // Limits the search to maximumSearchLength characters; the empty set of allowed characters
    // puts no limit on which characters may be typed.
    searchField.setInputRestrictions (maximumSearchLength, {});
    searchField.setFont (BrennicStyle::interfaceFont (14.0f));
    searchField.setJustification (juce::Justification::centredLeft);   // text in the middle of the 42-pixel field
    searchField.setIndents (12, 0);
    searchField.onNavigationKey = [this] (const juce::KeyPress& key) { return moveHighlight (key); };
    searchField.onTextChange = [this] { updateFilter(); };
    searchField.onReturnKey = [this] { chooseHighlightedAndClose(); };
    searchField.onEscapeKey = [this] { clearOrClose(); };
    addAndMakeVisible (searchField);

    list.setModel (this);
    list.setRowHeight (rowHeight);
    list.setColour (juce::ListBox::backgroundColourId, BrennicPalette::panel);
    list.setColour (juce::ListBox::outlineColourId, juce::Colours::transparentBlack);
    list.setOutlineThickness (0);
    // The list and the label start hidden; updateFilter shows exactly one of them.
    addChildComponent (list);

    nothingFoundLabel.setText (brennic::text (u8"Ничего не найдено"), juce::dontSendNotification);
    nothingFoundLabel.setJustificationType (juce::Justification::centred);
    nothingFoundLabel.setColour (juce::Label::textColourId, BrennicPalette::muted);
    nothingFoundLabel.setFont (BrennicStyle::interfaceFont (14.0f));
    addChildComponent (nothingFoundLabel);

    // Run before setSize because heightFor needs the filtered count, which at this point, with an
    // empty search, is every item.
    updateFilter();
    setSize (popupWidth, heightFor ((int) filtered.size()));
}

SearchablePluginPopup::~SearchablePluginPopup()
{
    // The popup is the list's model, so the model is detached before the members go and the list
    // cannot call back into a half-destroyed popup.
    list.setModel (nullptr);
}

std::vector<SearchablePluginItem> SearchablePluginPopup::itemsOf (const juce::ComboBox& box)
{
    std::vector<SearchablePluginItem> result;

    // Entries with id 0 are skipped, since a selected id of 0 means no item.
    for (int i = 0; i < box.getNumItems(); ++i)
        if (const auto id = box.getItemId (i); id != 0)
            result.push_back ({ id, box.getItemText (i) });

    return result;
}

bool SearchablePluginPopup::matches (const juce::String& text, const juce::String& query)
{
    const auto trimmed = query.trim();
    // An empty or all-blank query matches everything. Only the query is trimmed: " REV " becomes
    // "REV", and after folding both sides to lower case it matches "Reverb".
    return trimmed.isEmpty() || foldCase (text).contains (foldCase (trimmed));
}

std::vector<SearchablePluginItem> SearchablePluginPopup::filter (const std::vector<SearchablePluginItem>& allItems,
                                                                 const juce::String& searchText)
{
    std::vector<SearchablePluginItem> result;

    for (const auto& item : allItems)
        if (matches (item.text, searchText))
            result.push_back (item);

    return result;
}

int SearchablePluginPopup::rowToSelect (const std::vector<SearchablePluginItem>& rows, const juce::String& searchText,
                                        std::optional<int> currentId)
{
    if (rows.empty())
        return -1;

    // Only while the search is empty does the highlight start on the selector's current item; with
    // search text, or when the current id is not among the rows, the first row is taken.
    if (searchText.trim().isEmpty() && currentId.has_value())
        for (size_t row = 0; row < rows.size(); ++row)
            if (rows[row].id == *currentId)
                return (int) row;

    return 0;
}

int SearchablePluginPopup::heightFor (int numberOfRows)
{
    // Fewer than two rows, including none when only the nothing-found label shows, still reserve
    // the height of two rows, and the popup is never less than 150 pixels high.
    const auto rows = juce::jlimit (2, maximumVisibleRows, numberOfRows);
    return juce::jmax (150, margin + searchFieldHeight + gapBelowSearchField + rowHeight * rows + margin);
}

std::optional<int> SearchablePluginPopup::rowAfterKey (const juce::KeyPress& key, int highlightedRow, int numberOfRows)
{
    // A key with any modifier is left to the text editor, for example Shift with an arrow to
    // extend the text selection.
    if (key.getModifiers().isAnyModifierKeyDown())
        return std::nullopt;

    int step = 0;

    if (key.isKeyCode (juce::KeyPress::downKey))          step = 1;
    else if (key.isKeyCode (juce::KeyPress::upKey))       step = -1;
    else if (key.isKeyCode (juce::KeyPress::pageDownKey)) step = maximumVisibleRows - 1;
    else if (key.isKeyCode (juce::KeyPress::pageUpKey))   step = -(maximumVisibleRows - 1);
    else return std::nullopt;

    // Navigation keys are still consumed when the list is empty; -1 tells moveHighlight to select
    // nothing.
    if (numberOfRows <= 0)
        return -1;

    // With no highlight, Down and Page Down start at the first row, and Up and Page Up at the
    // last.
    if (highlightedRow < 0)
        return step > 0 ? 0 : numberOfRows - 1;

    // Moves are clamped without wrapping: with 5 rows and row 3 highlighted, Down gives 4 and a
    // second Down stays at 4.
    return juce::jlimit (0, numberOfRows - 1, highlightedRow + step);
}

bool SearchablePluginPopup::SearchField::keyPressed (const juce::KeyPress& key)
{
    // Keys the popup handles are consumed here, before the text editor would move its caret.
    if (onNavigationKey != nullptr && onNavigationKey (key))
        return true;

    return juce::TextEditor::keyPressed (key);
}

bool SearchablePluginPopup::moveHighlight (const juce::KeyPress& key)
{
    // getSelectedRow returns -1 when no row is highlighted, which rowAfterKey treats as having no
    // highlight.
    const auto row = rowAfterKey (key, list.getSelectedRow (0), (int) filtered.size());

    if (! row.has_value())
        return false;

    // A result of -1 (empty list) consumes the key without selecting anything.
    if (*row >= 0)
        list.selectRow (*row);   // scrolls it into view

    return true;
}

void SearchablePluginPopup::updateFilter()
{
    const auto searchText = searchField.getText();
    filtered = filter (items, searchText);

    list.updateContent();
    list.repaint();

    const bool nothingFound = filtered.empty();
    nothingFoundLabel.setVisible (nothingFound);
    list.setVisible (! nothingFound);

    // Without a selector there is no current id, so the first matching row is taken.
    const auto row = rowToSelect (filtered, searchText,
                                  selector != nullptr ? std::optional<int> (selector->getSelectedId()) : std::nullopt);

    if (row < 0)
        list.deselectAllRows();
    else
        list.selectRow (row);
}

void SearchablePluginPopup::resized()
{
    const auto w = getWidth(), h = getHeight();
    const auto innerWidth = juce::jmax (0, w - 2 * margin);
    const auto bottom = juce::jmax (margin, h - margin);
    // On a popup shorter than the margins plus the field, the field shrinks to the height left
    // between the margins.
    const auto fieldHeight = juce::jlimit (0, searchFieldHeight, bottom - margin);
    searchField.setBounds (margin, margin, innerWidth, fieldHeight);

    auto y = margin + fieldHeight;
    y += juce::jlimit (0, gapBelowSearchField, bottom - y);

    // Whole rows only: the rest of the height stays as the bottom margin, never half a row.
    const auto rest = juce::jmax (0, bottom - y);
    // If rows were 30 pixels high, a rest of 100 would give the list 90; a rest smaller than one
    // row goes to the list whole.
    list.setBounds (margin, y, innerWidth, rest >= rowHeight ? rest - rest % rowHeight : rest);
    // The label has no rows, so it takes all of the remaining height.
    nothingFoundLabel.setBounds (margin, y, innerWidth, rest);
}

void SearchablePluginPopup::focusSearchField()
{
    // Focus can only be taken while the field is on screen, so nothing happens if this is called
    // before the popup is shown.
    if (searchField.isShowing())
        searchField.grabKeyboardFocus();
}

int SearchablePluginPopup::getNumRows()
{
    return (int) filtered.size();
}

void SearchablePluginPopup::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool rowIsSelected)
{
    // Guards against a row index outside the filtered items.
    if (row < 0 || row >= (int) filtered.size())
        return;

    if (rowIsSelected)
    {
        // An alpha of 51 out of 255 is about 20 % opacity.
        g.setColour (BrennicPalette::amber.withAlpha ((juce::uint8) 51));
        g.fillRoundedRectangle (juce::Rectangle<int> (4, 2, width - 8, height - 4).toFloat(), 8.0f);
    }

    g.setColour (BrennicPalette::text);
    g.setFont (BrennicStyle::interfaceFont (14.0f));
    // The name is inset 12 pixels on each side and fitted into one line.
    g.drawFittedText (filtered[(size_t) row].text, 12, 0, width - 24, height, juce::Justification::centredLeft, 1);
}

void SearchablePluginPopup::listBoxItemClicked (int row, const juce::MouseEvent&)
{
    choose (row);
    // A row outside the filtered range chooses nothing, but the popup still closes.
    close();
}

void SearchablePluginPopup::choose (int row)
{
    // A row of -1 (nothing highlighted) chooses nothing; the asynchronous notification runs the
    // selector's change handling later, not from inside this popup's callback.
    if (selector != nullptr && row >= 0 && row < (int) filtered.size())
        selector->setSelectedId (filtered[(size_t) row].id, juce::sendNotificationAsync);
}

void SearchablePluginPopup::chooseHighlightedAndClose()
{
    choose (list.getSelectedRow (0));
    close();
}

void SearchablePluginPopup::clearOrClose()
{
    // The first Escape clears the search text and the second closes the popup.
    if (searchField.isEmpty())
        close();
    else
        searchField.setText ({}, true);   // forgets the undo history too; the filter reruns on the change message
}

void SearchablePluginPopup::close()
{
    // Acts only when the popup sits inside a CallOutBox.
    if (auto* box = findParentComponentOfClass<juce::CallOutBox>())
        box->dismiss();
}
