#pragma once

#include "ui/TempoSourcesSection.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>
#include <vector>

/** The content of the "Настройки Brennic" dialog: the audio device, the A/B behaviour switches and
    times, the interface size and the VST3 search folders.

    The panel keeps no program state. It is built from the current values and reports every change
    the moment it is made through the callback for it; the owner applies and saves it. Construction
    shows the values without reporting them. Only the list of added folders changes inside the
    panel, as the user adds and removes folders, and every such change is reported as the whole
    list.

    The device selector takes its texts through TRANS(), so install BrennicTranslations before
    building a panel. The panel has no look and feel of its own: give it the main window's
    (showDialog() does). */
class BrennicSettingsPanel : public juce::Component,
                             private juce::ChangeListener,
                             private juce::AsyncUpdater
{
public:
    static constexpr int panelWidth = 700;
    /** With the tempo's MIDI sources below the folders. */
    static constexpr int panelHeight = 780 + 14 + TempoSourcesSection::preferredHeight;

    /** Folder ids in folderSelector: standard folder i is item i + 1, added folder i is item
        addedFolderIdBase + i. */
    static constexpr int addedFolderIdBase = 1000;

    BrennicSettingsPanel (juce::AudioDeviceManager& deviceManager,
                          bool muteInactiveRacks, bool preserveTails,
                          double maximumTailSeconds, double crossfadeMs, double bankCrossfadeMs,
                          float interfaceScale,
                          const juce::StringArray& standardFolders, const juce::StringArray& addedFolders,
                          std::function<void (bool)> onMuteInactiveChanged,
                          std::function<void (bool)> onPreserveTailsChanged,
                          std::function<void (double)> onMaximumTailChanged,
                          std::function<void (double)> onCrossfadeChanged,
                          std::function<void (double)> onBankCrossfadeChanged,
                          std::function<void (float)> onInterfaceScaleChanged,
                          std::function<void (const juce::StringArray&)> onFoldersChanged,
                          std::function<void()> onRescan);
    ~BrennicSettingsPanel() override;

    /** Rebuilds the folder list: the standard folders under "Стандартные папки", the added ones
        under "Добавленные папки". Selects the added folder equal to pathToSelect if there is one,
        else the first standard folder, else nothing; no change is reported. "Убрать" is enabled
        only while an added folder is selected. */
    void refreshPluginFolderSelector (const juce::String& pathToSelect);

    /** What the folder chooser's completion does with the locations the user chose: the first
        local file among them, if it is an existing folder, joins the added folders unless it is
        already one of them; either way the list is shown with it selected and reported (the owner
        then drops the plug-in cache). Anything else (cancelled, a file, a missing or remote
        location) changes nothing and reports nothing. */
    void addChosenFolder (const juce::Array<juce::URL>& chosen);

    /** Appends a section (already sized to its height) under the folder buttons, across the
        panel's width; the panel grows by it and the gap above it. */
    void addSection (std::unique_ptr<juce::Component> section);
    /** panelHeight, plus the sections added. */
    int getFullHeight() const noexcept   { return panelHeight + sectionsHeight; }

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Shows the panel in its dialog: 700 x 780, opaque, with the main window's look and feel,
        titled "Настройки Brennic" on the panel colour, native title bar, not resizable, closed by
        Escape, centred over mainComponent, modal, and deleted when dismissed. Returns the dialog
        so the owner can close it if it goes away first.

        The dialog's content is a viewport around the panel, as tall as the usable area of
        mainComponent's screen allows (at the current interface scale): on a screen too small for
        the whole panel it scrolls, so every control stays reachable. */
    static juce::DialogWindow* showDialog (std::unique_ptr<BrennicSettingsPanel> panel, juce::Component& mainComponent);

    /** The panel shown in a dialog made by showDialog(), or nullptr. */
    static BrennicSettingsPanel* findIn (juce::DialogWindow& dialog);

    /** The size of the dialog's content on a screen whose usable area is screenArea, with
        frameHeight pixels of window frame and title bar: the whole panel when it fits, else the
        panel's width plus a scroll bar (scrollBarWidth) and the height there is room for. */
    static juce::Point<int> dialogContentSize (juce::Rectangle<int> screenArea, int frameHeight, int scrollBarWidth,
                                               int contentHeight = panelHeight);

    /** Puts the device selector's unit texts ("48000 Hz", "256 samples (5.3 ms)") into Russian.
        Runs at construction and again whenever the device selector has rebuilt its lists. */
    void translateDeviceSelectorUnits();

    //==============================================================================
    // The rules of the panel, free of any component.

    /** The size box item for a scale: 1 (85%) below 0.93, 3 (115%) above 1.07, else 2 (100%). */
    static int interfaceSizeIdFor (float scale);

    /** The scale an item of the size box stands for: 0.85 for 1, 1.15 for 3, else 1.0. */
    static float interfaceScaleFor (int itemId);

    /** True when both texts name the same folder. Letter case counts only where the file system
        tells names apart by it: "/x/VST3" and "/x/vst3" are two folders on Linux, one on macOS. */
    static bool isSameFolder (const juce::String& a, const juce::String& b);

    //==============================================================================
    juce::AudioDeviceSelectorComponent& getDeviceSelector() noexcept { return deviceSelector; }
    juce::ToggleButton& getMuteInactiveToggle() noexcept { return muteInactiveToggle; }
    juce::ToggleButton& getPreserveTailsToggle() noexcept { return preserveTailsToggle; }
    juce::Label& getMaximumTailLabel() noexcept { return maximumTailLabel; }
    juce::Slider& getMaximumTailSlider() noexcept { return maximumTailSlider; }
    juce::Slider& getCrossfadeSlider() noexcept { return crossfadeSlider; }
    juce::Slider& getBankCrossfadeSlider() noexcept { return bankCrossfadeSlider; }
    juce::ComboBox& getInterfaceSizeBox() noexcept { return interfaceSizeBox; }
    juce::ComboBox& getFolderSelector() noexcept { return folderSelector; }
    juce::TextButton& getAddFolderButton() noexcept { return addFolderButton; }
    juce::TextButton& getRemoveFolderButton() noexcept { return removeFolderButton; }
    juce::TextButton& getRescanButton() noexcept { return rescanButton; }
    /** The tempo's MIDI sources; the owner fills it (show) and wires its callbacks. */
    TempoSourcesSection& getTempoSources() noexcept { return tempoSources; }
    const juce::StringArray& getAddedFolders() const noexcept { return addedFolders; }
    /** The folder chooser started by "Добавить папку…", while the panel holds one. */
    juce::FileChooser* getFolderChooser() const noexcept { return folderChooser.get(); }

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void lookAndFeelChanged() override;
    void alignDeviceSelectorLabels();
    void handleAsyncUpdate() override;
    void chooseFolder();
    void removeSelectedFolder();
    void folderSelectionChanged();
    void preserveTailsClicked();
    void setUpLabel (juce::Label&, const juce::String& text);
    void setUpSlider (juce::Slider&, double minimum, double maximum, double step, const juce::String& suffix, double value);

    juce::AudioDeviceManager& deviceManager;
    juce::AudioDeviceSelectorComponent deviceSelector;
    juce::ToggleButton muteInactiveToggle;
    juce::ToggleButton preserveTailsToggle;
    juce::Label maximumTailLabel;
    juce::Slider maximumTailSlider;
    juce::Label crossfadeLabel;
    juce::Slider crossfadeSlider;
    juce::Label bankCrossfadeLabel;
    juce::Slider bankCrossfadeSlider;
    juce::Label interfaceSizeLabel;
    juce::ComboBox interfaceSizeBox;
    juce::Label foldersLabel;
    juce::ComboBox folderSelector;
    juce::TextButton addFolderButton;
    juce::TextButton removeFolderButton;
    juce::TextButton rescanButton;
    TempoSourcesSection tempoSources;
    std::unique_ptr<juce::FileChooser> folderChooser;

    std::function<void (bool)> onMuteInactiveChanged;
    std::function<void (bool)> onPreserveTailsChanged;
    std::function<void (double)> onMaximumTailChanged;
    std::function<void (double)> onCrossfadeChanged;
    std::function<void (double)> onBankCrossfadeChanged;
    std::function<void (float)> onInterfaceScaleChanged;
    std::function<void (const juce::StringArray&)> onFoldersChanged;
    std::function<void()> onRescan;

    juce::StringArray standardFolders;
    juce::StringArray addedFolders;
    std::vector<std::unique_ptr<juce::Component>> sections;
    int sectionsHeight = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrennicSettingsPanel)
};
