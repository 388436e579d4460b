#include "ui/BrennicSettingsPanel.h"

#include "base/Utf8Text.h"
#include "ui/BrennicLookAndFeel.h"
#include "ui/BrennicPalette.h"
#include "ui/BrennicStyle.h"
#include "ui/BrennicTranslations.h"

namespace
{

    constexpr int margin = 28;
    /** Above each section added under the folder buttons. */
    constexpr int sectionGap = 18;
    constexpr int sliderTextBoxWidth = 72;
    constexpr int sliderTextBoxHeight = 28;

    /** A folder text as a File, or nothing for a text that is not an absolute path (a settings
        file edited by hand may hold anything; juce::File must never see a relative path). */
    juce::File folderFile (const juce::String& path)
    {
        return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    }
}

BrennicSettingsPanel::BrennicSettingsPanel (juce::AudioDeviceManager& manager,
                                            bool muteInactiveRacks, bool preserveTails,
                                            double maximumTailSeconds, double crossfadeMs, double bankCrossfadeMs,
                                            float interfaceScale,
                                            const juce::StringArray& standardFoldersToShow,
                                            const juce::StringArray& addedFoldersToShow,
                                            std::function<void (bool)> muteInactiveChanged,
                                            std::function<void (bool)> preserveTailsChanged,
                                            std::function<void (double)> maximumTailChanged,
                                            std::function<void (double)> crossfadeChanged,
                                            std::function<void (double)> bankCrossfadeChanged,
                                            std::function<void (float)> interfaceScaleChanged,
                                            std::function<void (const juce::StringArray&)> foldersChanged,
                                            std::function<void()> rescan)
    : deviceManager (manager),
      deviceSelector (manager,
                      1, 2,      // input channels
                      1, 2,      // output channels
                      false,     // no MIDI input list: racks bind their MIDI ports themselves
                      false,     // no MIDI output
                      true,      // channels as stereo pairs
                      false),    // advanced options shown
      onMuteInactiveChanged (std::move (muteInactiveChanged)),
      onPreserveTailsChanged (std::move (preserveTailsChanged)),
      onMaximumTailChanged (std::move (maximumTailChanged)),
      onCrossfadeChanged (std::move (crossfadeChanged)),
      onBankCrossfadeChanged (std::move (bankCrossfadeChanged)),
      onInterfaceScaleChanged (std::move (interfaceScaleChanged)),
      onFoldersChanged (std::move (foldersChanged)),
      onRescan (std::move (rescan)),
      standardFolders (standardFoldersToShow),
      addedFolders (addedFoldersToShow)
{
    deviceSelector.setItemHeight (24);
    addAndMakeVisible (deviceSelector);

    muteInactiveToggle.setButtonText (brennic::text (u8"Звук только у активного плагина"));
    muteInactiveToggle.setTitle (brennic::text (u8"Неактивные плагины остаются загруженными, их громкость устанавливается в ноль"));
    muteInactiveToggle.setToggleState (muteInactiveRacks, juce::dontSendNotification);
    muteInactiveToggle.onClick = [this]
    {
        if (onMuteInactiveChanged)
            onMuteInactiveChanged (muteInactiveToggle.getToggleState());
    };
    addAndMakeVisible (muteInactiveToggle);

    preserveTailsToggle.setButtonText (brennic::text (u8"Сохранять хвосты delay/reverb"));
    preserveTailsToggle.setTitle (brennic::text (u8"После переключения предыдущий слот продолжает обрабатывать тишину до затухания эффектов"));
    preserveTailsToggle.setToggleState (preserveTails, juce::dontSendNotification);
    preserveTailsToggle.onClick = [this] { preserveTailsClicked(); };
    addAndMakeVisible (preserveTailsToggle);

    setUpLabel (maximumTailLabel, brennic::text (u8"Максимальная длительность хвоста"));
    setUpSlider (maximumTailSlider, 0.5, 10.0, 0.5, brennic::text (u8" с"), maximumTailSeconds);
    maximumTailSlider.onValueChange = [this]
    {
        if (onMaximumTailChanged)
            onMaximumTailChanged (maximumTailSlider.getValue());
    };

    setUpLabel (crossfadeLabel, brennic::text (u8"Время плавного переключения A/B"));
    setUpSlider (crossfadeSlider, 10.0, 500.0, 1.0, brennic::text (u8" мс"), crossfadeMs);
    crossfadeSlider.setTitle (brennic::text (u8"Плавное A/B-перетекание при обычной смене пресета"));
    crossfadeSlider.onValueChange = [this]
    {
        if (onCrossfadeChanged)
            onCrossfadeChanged (crossfadeSlider.getValue());
    };

    setUpLabel (bankCrossfadeLabel, brennic::text (u8"Защита от щелчка в загруженном банке"));
    setUpSlider (bankCrossfadeSlider, 2.0, 30.0, 1.0, brennic::text (u8" мс"), bankCrossfadeMs);
    bankCrossfadeSlider.setTitle (brennic::text (u8"Короткий anti-click переход для заранее загруженных слотов банка"));
    bankCrossfadeSlider.onValueChange = [this]
    {
        if (onBankCrossfadeChanged)
            onBankCrossfadeChanged (bankCrossfadeSlider.getValue());
    };

    // The tail limit only means something while tails are kept.
    maximumTailLabel.setEnabled (preserveTails);
    maximumTailSlider.setEnabled (preserveTails);

    setUpLabel (interfaceSizeLabel, brennic::text (u8"Размер интерфейса"));
    interfaceSizeBox.addItem (brennic::text (u8"Компактный, 85%"), 1);
    interfaceSizeBox.addItem (brennic::text (u8"Обычный, 100%"), 2);
    interfaceSizeBox.addItem (brennic::text (u8"Крупный, 115%"), 3);
    interfaceSizeBox.setSelectedId (interfaceSizeIdFor (interfaceScale), juce::dontSendNotification);
    interfaceSizeBox.onChange = [this]
    {
        if (onInterfaceScaleChanged)
            onInterfaceScaleChanged (interfaceScaleFor (interfaceSizeBox.getSelectedId()));
    };
    addAndMakeVisible (interfaceSizeBox);

    setUpLabel (foldersLabel, brennic::text (u8"ПАПКИ ДЛЯ ПОИСКА VST3"));
    foldersLabel.setFont (BrennicStyle::interfaceFont (13.0f, true));

    folderSelector.setTextWhenNothingSelected (brennic::text (u8"Выберите папку"));
    folderSelector.setTitle (brennic::text (u8"Папки, которые Brennic проверяет при сканировании"));
    folderSelector.onChange = [this] { folderSelectionChanged(); };
    addAndMakeVisible (folderSelector);
    addAndMakeVisible (tempoSources);

    for (auto* button : { &addFolderButton, &removeFolderButton, &rescanButton })
    {
        button->setComponentID (BrennicLookAndFeel::utilityButtonId);
        addAndMakeVisible (*button);
    }

    addFolderButton.setButtonText (brennic::text (u8"Добавить папку…"));
    addFolderButton.onClick = [this] { chooseFolder(); };
    removeFolderButton.setButtonText (brennic::text (u8"Убрать"));
    removeFolderButton.onClick = [this] { removeSelectedFolder(); };
    rescanButton.setButtonText (brennic::text (u8"Пересканировать VST3"));
    rescanButton.onClick = [this]
    {
        if (onRescan)
            onRescan();
    };

    refreshPluginFolderSelector ({});

    // The selector rebuilds its lists on every change of the device manager, in English units;
    // registered after it, this panel hears the change first and translates once it has rebuilt.
    translateDeviceSelectorUnits();
    deviceManager.addChangeListener (this);
}

BrennicSettingsPanel::~BrennicSettingsPanel()
{
    deviceManager.removeChangeListener (this);
}

void BrennicSettingsPanel::changeListenerCallback (juce::ChangeBroadcaster*)
{
    triggerAsyncUpdate();
}

void BrennicSettingsPanel::handleAsyncUpdate()
{
    translateDeviceSelectorUnits();
    alignDeviceSelectorLabels();
}

void BrennicSettingsPanel::lookAndFeelChanged()
{
    alignDeviceSelectorLabels();
}

void BrennicSettingsPanel::alignDeviceSelectorLabels()
{
    // A label attached to a control takes its place from the look and feel only when the control
    // moves. The selector's labels were placed before the panel got Brennic's look, and the
    // selector puts its controls back where they were when it rebuilds: seat them again, so they
    // start at the same left edge as the panel's own labels.
    std::function<void (juce::Component&)> visit = [&] (juce::Component& parent)
    {
        for (auto* child : juce::Array<juce::Component*> (parent.getChildren()))
        {
            if (auto* label = dynamic_cast<juce::Label*> (child))
                if (auto* control = label->getAttachedComponent(); control != nullptr && label->isAttachedOnLeft())
                    label->attachToComponent (control, true);

            visit (*child);
        }
    };

    visit (deviceSelector);
}

void BrennicSettingsPanel::translateDeviceSelectorUnits()
{
    std::function<void (juce::Component&)> visit = [&] (juce::Component& parent)
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* box = dynamic_cast<juce::ComboBox*> (child))
            {
                // Read before any change: the box counts an item as selected only while it
                // shows that item's text.
                const auto selectedId = box->getSelectedId();
                bool selectedChanged = false;

                for (int i = 0; i < box->getNumItems(); ++i)
                {
                    const auto id = box->getItemId (i);
                    const auto original = box->getItemText (i);
                    const auto translated = BrennicTranslations::translateUnits (original);

                    if (id != 0 && translated != original)
                    {
                        box->changeItemText (id, translated);
                        selectedChanged = selectedChanged || id == selectedId;
                    }
                }

                // The box shows the selected item's text as it was when selected.
                if (selectedChanged)
                    box->setSelectedId (selectedId, juce::dontSendNotification);
            }

            visit (*child);
        }
    };

    visit (deviceSelector);
}

void BrennicSettingsPanel::setUpLabel (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setColour (juce::Label::textColourId, BrennicPalette::muted);
    label.setFont (BrennicLookAndFeel::fieldLabelFont());   // the device selector's labels use it too
    addAndMakeVisible (label);
}

void BrennicSettingsPanel::setUpSlider (juce::Slider& slider, double minimum, double maximum, double step,
                                        const juce::String& suffix, double value)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, sliderTextBoxWidth, sliderTextBoxHeight);
    slider.setRange (minimum, maximum, step);
    slider.setTextValueSuffix (suffix);
    slider.setValue (value, juce::dontSendNotification);
    // The dialog scrolls on a small screen: a wheel turned to scroll must not change a time that
    // happens to pass under the mouse.
    slider.setScrollWheelEnabled (false);
    addAndMakeVisible (slider);
}

void BrennicSettingsPanel::preserveTailsClicked()
{
    const bool on = preserveTailsToggle.getToggleState();
    maximumTailLabel.setEnabled (on);
    maximumTailSlider.setEnabled (on);

    if (onPreserveTailsChanged)
        onPreserveTailsChanged (on);
}

//==============================================================================
int BrennicSettingsPanel::interfaceSizeIdFor (float scale)
{
    if (scale < 0.93f)
        return 1;

    if (scale > 1.07f)
        return 3;

    return 2;
}

float BrennicSettingsPanel::interfaceScaleFor (int itemId)
{
    if (itemId == 1)
        return 0.85f;

    if (itemId == 3)
        return 1.15f;

    return 1.0f;
}

bool BrennicSettingsPanel::isSameFolder (const juce::String& a, const juce::String& b)
{
    const auto fileA = folderFile (a);
    const auto fileB = folderFile (b);

    // File equality follows the platform's rule for letter case in names.
    if (fileA != juce::File() && fileB != juce::File())
        return fileA == fileB;

    return juce::File::areFileNamesCaseSensitive() ? a == b : a.equalsIgnoreCase (b);
}

//==============================================================================
void BrennicSettingsPanel::refreshPluginFolderSelector (const juce::String& pathToSelect)
{
    folderSelector.clear (juce::dontSendNotification);

    if (! standardFolders.isEmpty())
    {
        folderSelector.addSectionHeading (brennic::text (u8"Стандартные папки"));

        for (int i = 0; i < standardFolders.size(); ++i)
            if (standardFolders[i].isNotEmpty())
                folderSelector.addItem (standardFolders[i], i + 1);
    }

    int addedToSelect = -1;

    if (! addedFolders.isEmpty())
    {
        folderSelector.addSeparator();
        folderSelector.addSectionHeading (brennic::text (u8"Добавленные папки"));

        for (int i = 0; i < addedFolders.size(); ++i)
        {
            if (addedFolders[i].isEmpty())
                continue;

            folderSelector.addItem (addedFolders[i], addedFolderIdBase + i);

            if (addedToSelect < 0 && pathToSelect.isNotEmpty() && isSameFolder (addedFolders[i], pathToSelect))
                addedToSelect = i;
        }
    }

    int idToSelect = 0;

    if (addedToSelect >= 0)
        idToSelect = addedFolderIdBase + addedToSelect;
    else if (! standardFolders.isEmpty() && folderSelector.indexOfItemId (1) >= 0)
        idToSelect = 1;

    folderSelector.setSelectedId (idToSelect, juce::dontSendNotification);
    folderSelectionChanged();
}

void BrennicSettingsPanel::folderSelectionChanged()
{
    removeFolderButton.setEnabled (folderSelector.getSelectedId() >= addedFolderIdBase);
    folderSelector.setTooltip (folderSelector.getText());
}

void BrennicSettingsPanel::chooseFolder()
{
    auto start = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    if (! addedFolders.isEmpty())
        if (auto last = folderFile (addedFolders[addedFolders.size() - 1]); last != juce::File())
            start = last;

    // A new chooser replaces one still held; dropping that one closes it unanswered.
    folderChooser = std::make_unique<juce::FileChooser> (brennic::text (u8"Выберите папку с VST3-плагинами"), start, "*");

    juce::Component::SafePointer<BrennicSettingsPanel> panel (this);
    folderChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                [panel] (const juce::FileChooser& chooser)
                                {
                                    if (panel != nullptr)
                                        panel->addChosenFolder (chooser.getURLResults());
                                });
}

void BrennicSettingsPanel::addChosenFolder (const juce::Array<juce::URL>& chosen)
{
    juce::File folder;

    for (const auto& url : chosen)
    {
        if (url.isLocalFile())
        {
            folder = url.getLocalFile();
            break;
        }
    }

    if (folder == juce::File() || ! folder.isDirectory())
        return;

    const auto path = folder.getFullPathName();
    bool listed = false;

    for (const auto& added : addedFolders)
        listed = listed || isSameFolder (added, path);

    if (! listed)
        addedFolders.add (path);

    // Reported even when the folder was listed already: choosing a folder is the user's way of
    // asking for the cache to be rebuilt from the folders.
    refreshPluginFolderSelector (path);

    if (onFoldersChanged)
        onFoldersChanged (addedFolders);
}

void BrennicSettingsPanel::removeSelectedFolder()
{
    const int index = folderSelector.getSelectedId() - addedFolderIdBase;

    if (! juce::isPositiveAndBelow (index, addedFolders.size()))
        return;

    addedFolders.remove (index);
    refreshPluginFolderSelector ({});

    if (onFoldersChanged)
        onFoldersChanged (addedFolders);
}

//==============================================================================
void BrennicSettingsPanel::paint (juce::Graphics& g)
{
    using namespace BrennicPalette;

    const auto bounds = getLocalBounds().toFloat();
    g.fillAll (background);
    BrennicStyle::drawBrushedMetal (g, bounds, metal.brighter (0.025f), metal.darker (0.11f));
    BrennicStyle::drawRaisedPanel (g, bounds.reduced (10.0f), panel, 5.0f);
}

void BrennicSettingsPanel::resized()
{
    const int innerWidth = juce::jmax (0, getWidth() - 2 * margin);
    const int bottom = juce::jmax (margin, getHeight() - margin);
    int y = margin;

    // Each item takes its height from the top of what is left, never more.
    auto take = [&] (int nominal)
    {
        const int height = juce::jmin (juce::jmax (0, bottom - y), nominal);
        const int top = y;
        y += height;
        return std::pair { top, height };
    };

    auto gap = [&] (int nominal) { take (nominal); };

    const int labelWidth = juce::jmin (innerWidth, 300);

    auto row = [&] (juce::Component& label, juce::Component& control)
    {
        const auto [top, height] = take (40);
        label.setBounds (margin, top, labelWidth, height);
        control.setBounds (margin + labelWidth, top, innerWidth - labelWidth, height);
    };

    auto fullWidth = [&] (juce::Component& c, int nominal)
    {
        const auto [top, height] = take (nominal);
        c.setBounds (margin, top, innerWidth, height);
    };

    fullWidth (deviceSelector, 300);
    alignDeviceSelectorLabels();
    gap (12);
    row (interfaceSizeLabel, interfaceSizeBox);
    gap (12);
    fullWidth (muteInactiveToggle, 44);
    fullWidth (preserveTailsToggle, 44);
    gap (4);
    row (maximumTailLabel, maximumTailSlider);
    gap (8);
    row (crossfadeLabel, crossfadeSlider);
    gap (8);
    row (bankCrossfadeLabel, bankCrossfadeSlider);
    gap (14);
    fullWidth (foldersLabel, 24);
    fullWidth (folderSelector, 40);
    gap (8);

    const auto [top, height] = take (40);
    int x = margin;
    const int right = margin + innerWidth;

    auto place = [&] (juce::Component& c, int nominalWidth)
    {
        const int width = juce::jmin (juce::jmax (0, right - x), nominalWidth);
        c.setBounds (x, top, width, height);
        x = juce::jmin (right, x + width + 8);
    };

    place (addFolderButton, 160);
    place (removeFolderButton, 85);
    place (rescanButton, 220);

    gap (14);
    const auto [tempoTop, tempoHeight] = take (TempoSourcesSection::preferredHeight);
    tempoSources.setLabelWidth (labelWidth);
    tempoSources.setBounds (margin, tempoTop, innerWidth, tempoHeight);

    for (auto& section : sections)
    {
        gap (sectionGap);
        fullWidth (*section, section->getHeight());
    }
}

void BrennicSettingsPanel::addSection (std::unique_ptr<juce::Component> section)
{
    if (section == nullptr)
        return;

    sectionsHeight += sectionGap + section->getHeight();
    addAndMakeVisible (*section);
    sections.push_back (std::move (section));
    setSize (getWidth(), getFullHeight());
}

//==============================================================================
juce::Point<int> BrennicSettingsPanel::dialogContentSize (juce::Rectangle<int> screenArea, int frameHeight, int scrollBarWidth,
                                                         int contentHeight)
{
    const int roomForContent = juce::jmax (0, screenArea.getHeight() - juce::jmax (0, frameHeight));

    if (roomForContent >= contentHeight)
        return { panelWidth, contentHeight };

    // Never so short that the dialog stops being usable; a screen smaller still needs a window
    // manager's help to move the dialog.
    return { panelWidth + scrollBarWidth, juce::jmax (200, roomForContent) };
}

BrennicSettingsPanel* BrennicSettingsPanel::findIn (juce::DialogWindow& dialog)
{
    if (auto* viewport = dynamic_cast<juce::Viewport*> (dialog.getContentComponent()))
        return dynamic_cast<BrennicSettingsPanel*> (viewport->getViewedComponent());

    return dynamic_cast<BrennicSettingsPanel*> (dialog.getContentComponent());
}

juce::DialogWindow* BrennicSettingsPanel::showDialog (std::unique_ptr<BrennicSettingsPanel> panel,
                                                      juce::Component& mainComponent)
{
    auto& lookAndFeel = mainComponent.getLookAndFeel();
    const auto contentHeight = panel->getFullHeight();
    panel->setSize (panelWidth, contentHeight);
    panel->setOpaque (true);
    panel->setLookAndFeel (&lookAndFeel);

    auto viewport = std::make_unique<juce::Viewport>();
    viewport->setLookAndFeel (&lookAndFeel);
    viewport->setScrollBarsShown (true, false);   // vertical only, and only when needed
    viewport->setViewedComponent (panel.release(), true);

    // The usable area of the screen the main window is on, in the interface's (scaled) pixels.
    auto screenArea = juce::Desktop::getInstance().getDisplays().getDisplayForRect (mainComponent.getScreenBounds())->userArea;
    const auto scrollBarWidth = viewport->getScrollBarThickness();

    // Until the window exists its frame is unknown: allow for a usual title bar.
    constexpr int assumedFrameHeight = 40;
    const auto firstSize = dialogContentSize (screenArea, assumedFrameHeight, scrollBarWidth, contentHeight);
    viewport->setSize (firstSize.x, firstSize.y);

    juce::DialogWindow::LaunchOptions options;
    options.content.setOwned (viewport.release());
    options.dialogTitle = brennic::text (u8"Настройки Brennic");
    options.dialogBackgroundColour = BrennicPalette::panel;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.escapeKeyTriggersCloseButton = true;
    options.componentToCentreAround = &mainComponent;
    // The framework's dialog makes itself always on top whenever another window is.
    auto* dialog = options.launchAsync();
    dialog->setLookAndFeel (&lookAndFeel);

    // The dialog fits itself to its content before it switches to the native title bar, which
    // leaves the content stretched by the height of the framework's own title bar: fit it again,
    // now with the frame the window manager really gives, when it has told it yet.
    int frameHeight = assumedFrameHeight, frameTop = assumedFrameHeight;

    if (auto* peer = dialog->getPeer())
        if (const auto frame = peer->getFrameSizeIfPresent())
            frameHeight = frame->getTopAndBottom(), frameTop = frame->getTop();

    const auto size = dialogContentSize (screenArea, frameHeight, scrollBarWidth, contentHeight);
    dialog->setContentComponentSize (size.x, size.y);

    // Centred over the main window, but with its title bar inside the usable area.
    const auto centred = dialog->getBounds().withCentre (mainComponent.getScreenBounds().getCentre());
    dialog->setBounds (centred.constrainedWithin (screenArea.withTrimmedTop (frameTop)));
    return dialog;
}
