#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <optional>
#include <vector>

class SearchablePluginSelector;

/** One entry of the search bubble: a combo-box item. */
struct SearchablePluginItem
{
    int id = 0;           // the combo-box item id
    juce::String text;    // the item's text, e.g. "ZamDelay / VST3"
};

/** The bubble of a SearchablePluginSelector: a search field over the list of the selector's items
    that contain the search text.

    Owned by the CallOutBox that shows it. It keeps only a weak reference to its selector, so a
    selector removed while the bubble is open leaves a bubble that still filters and closes but
    chooses nothing.

    Keys in the search field: Up and Down move the highlight through the results while the text
    stays editable; Return chooses the highlighted row and closes; Escape clears the text, or
    closes when it is already empty. Clicking a row chooses it and closes.

    The list shows whole rows only and keeps a margin to the bubble's edge on every side. */
class SearchablePluginPopup : public juce::Component,
                              public juce::ListBoxModel
{
public:
    static constexpr int popupWidth = 420;
    static constexpr int rowHeight = 38;
    static constexpr int maximumSearchLength = 100;
    static constexpr int margin = 12;
    static constexpr int searchFieldHeight = 42;
    static constexpr int gapBelowSearchField = 8;
    /** Rows the bubble shows at most; more scroll. */
    static constexpr int maximumVisibleRows = 9;

    /** Copies the selector's items (ids other than 0, in order), runs the filter and takes its
        size. Does not show itself: SearchablePluginSelector::showSearchPopup() does. */
    explicit SearchablePluginPopup (SearchablePluginSelector& selector);
    ~SearchablePluginPopup() override;

    // ListBoxModel
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool rowIsSelected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;

    /** Filters the items by the search text, shows the list or the "nothing found" label, and
        highlights a row (see rowToSelect()). */
    void updateFilter();

    void resized() override;

    /** Gives the search field keyboard focus (once the bubble is on screen). */
    void focusSearchField();

    juce::TextEditor& getSearchField() noexcept { return searchField; }
    juce::ListBox& getList() noexcept { return list; }
    juce::Label& getNothingFoundLabel() noexcept { return nothingFoundLabel; }
    const std::vector<SearchablePluginItem>& getItems() const noexcept { return items; }
    const std::vector<SearchablePluginItem>& getFilteredItems() const noexcept { return filtered; }

    //==============================================================================
    // The rules of the bubble, free of any component.

    /** Every item of box with a non-zero id, in order (headings and separators are skipped). */
    static std::vector<SearchablePluginItem> itemsOf (const juce::ComboBox& box);

    /** True when query (trimmed) is empty or occurs anywhere in text, ignoring case (Cyrillic
        included). A plain substring search over the displayed text. */
    static bool matches (const juce::String& text, const juce::String& query);

    /** The items that match searchText, in their order. */
    static std::vector<SearchablePluginItem> filter (const std::vector<SearchablePluginItem>& items,
                                                     const juce::String& searchText);

    /** The row to highlight: -1 when nothing matched; with an empty (trimmed) search and a live
        selector, the row of the selector's current id (currentId, 0 for none), or row 0 when no
        row has it; otherwise row 0. currentId is empty when the selector is gone. */
    static int rowToSelect (const std::vector<SearchablePluginItem>& filtered, const juce::String& searchText,
                            std::optional<int> currentId);

    /** The bubble's height for a number of matching rows: room for the search field, whole rows
        and the margins; at least 2 rows tall (150), at most maximumVisibleRows rows (416). */
    static int heightFor (int numberOfRows);

    /** The row highlighted after a navigation key in the search field: Up and Down step by one,
        Page Up and Page Down by a screenful, staying within the rows; -1 when there are none.
        Nothing for any other key, or one with a modifier. */
    static std::optional<int> rowAfterKey (const juce::KeyPress& key, int highlightedRow, int numberOfRows);

private:
    /** The search field, which hands the list's navigation keys to the popup before its caret. */
    class SearchField : public juce::TextEditor
    {
    public:
        std::function<bool (const juce::KeyPress&)> onNavigationKey;
        bool keyPressed (const juce::KeyPress& key) override;
    };

    bool moveHighlight (const juce::KeyPress& key);
    void choose (int row);
    void chooseHighlightedAndClose();
    void clearOrClose();
    void close();

    juce::Component::SafePointer<SearchablePluginSelector> selector;
    SearchField searchField;
    juce::ListBox list;
    juce::Label nothingFoundLabel;
    std::vector<SearchablePluginItem> items;
    std::vector<SearchablePluginItem> filtered;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchablePluginPopup)
};
