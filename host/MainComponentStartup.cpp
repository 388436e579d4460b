#include "resources/Utf8Text.h"
#include "host/MainComponent.h"
#include "scanning/StrictXmlParser.h"

namespace
{
    using brennic::text;
}

bool MainComponent::isAudioDeviceOpen() const
{
    auto* device = deviceManager.getCurrentAudioDevice();
    return device != nullptr && device->isOpen();
}

void MainComponent::performDeferredStartup()
{
    deferredStartupDone = true;

    scanner.loadCacheOrScan();

    if (settings.getAudioState().isNotEmpty())
    {
        setStatus (text (u8"Восстановление настроек звука..."), amberColour());

        callAfterDelay (options.audioRestoreDelayMs, [safe = self]
        {
            if (auto* owner = safe.getComponent())
                owner->restoreAudioSettings();
        });
        return;
    }

    audioReady = true;
    setStatus (text (u8"Выберите вход и выход в настройках звука"), amberColour());
    evaluateStartupGate();
}

std::unique_ptr<juce::XmlElement> MainComponent::parsedAudioState() const
{
    // Anything unreadable (corrupt, or nested deep enough to crash a recursive parser) leaves
    // the device choice to the user, as a missing state does.
    auto xml = StrictXmlParser::parse (settings.getAudioState());

    if (xml != nullptr && xml->getTagName().equalsIgnoreCase ("DEVICESETUP"))
    {
        // The device manager only takes the tag as it writes it.
        xml->setTagName ("DEVICESETUP");
        return xml;
    }

    return nullptr;
}

void MainComponent::restoreAudioSettings()
{
    if (audioRestoreInProgress || settings.getAudioState().isEmpty())
        return;

    // The user opened a device meanwhile: that one stays.
    if (isAudioDeviceOpen())
    {
        audioReady = true;
        evaluateStartupGate();
        return;
    }

    audioRestoreInProgress = true;
    const auto xml = parsedAudioState();

    restoringAudioSettings = true;

    // Device lists here (JACK servers, ALSA cards) send no change notice when a device appears,
    // so each attempt looks afresh; otherwise an interface switched on during the retries would
    // never be found.
    for (auto* type : deviceManager.getAvailableDeviceTypes())
        type->scanForDevices();

    auto error = deviceManager.initialise (2, 2, xml.get(), false, {}, nullptr);

    // The device manager reports success when a device type has no device at all; nothing is
    // open then, and the performer must not be told that the set-up was restored.
    if (error.isEmpty() && ! isAudioDeviceOpen())
        error = "No audio device is available";

    // The device manager announces its change asynchronously; delivered now, while the restore
    // is still marked, it is recognised as the restore's own and does not replace this
    // attempt's status with a device message, nor save a half-restored set-up.
    deviceManager.dispatchPendingMessages();

    restoringAudioSettings = false;
    audioRestoreInProgress = false;
    audioReady = true;

    // Initialising the device manager closes the MIDI inputs it had open; the racks' ports are
    // opened again.
    populateMidiSelectors();

    if (error.isEmpty())
    {
        audioRestoreAttempts = 0;
        setStatus (text (u8"Настройки звука восстановлены"), greenColour());
        saveSettings (false);
        evaluateStartupGate();
        return;
    }

    if (audioRestoreAttempts < audioRestoreAttemptLimit - 1)
    {
        ++audioRestoreAttempts;
        setStatus (text (u8"Аудиоинтерфейс ещё не готов. Повторяю подключение..."), amberColour());

        callAfterDelay (options.audioRestoreRetryMs, [safe = self]
        {
            if (auto* owner = safe.getComponent())
                owner->restoreAudioSettings();
        });
        return;
    }

    ++audioRestoreAttempts;
    setStatus (text (u8"Аудиоинтерфейс не найден. Откройте настройки звука"), redColour());
    evaluateStartupGate();
}

void MainComponent::evaluateStartupGate()
{
    if (startupRacksStarted || ! startupPluginListReady() || ! pluginListReady() || ! audioReady)
        return;

    startupRacksStarted = true;
    nextStartupRack = 0;
    loadNextStartupRack();
}

void MainComponent::loadNextStartupRack()
{
    if (! startupRacksStarted)
        return;

    const auto again = [this]
    {
        juce::Timer::callAfterDelay (startupRackPollMs, [safe = self]
        {
            if (auto* owner = safe.getComponent())
                owner->loadNextStartupRack();
        });
    };

    if (racks.anyLoading())
    {
        again();
        return;
    }

    while (nextStartupRack < racks.getRackCount())
    {
        const auto rack = nextStartupRack++;

        if (racks.isLoaded (rack) && racks.getPluginIdentifier (rack).isNotEmpty())
        {
            loadSelectedPluginIntoRack (rack);
            again();
            return;
        }
    }
}

void MainComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &deviceManager)
        return;

    updateStagePower();

    if (! audioReady || restoringAudioSettings)
        return;

    if (isAudioDeviceOpen())
        setStatus (text (u8"Аудиовход и выход готовы"), greenColour());
    else
        setStatus (text (u8"Выберите вход и выход в настройках звука"), amberColour());

    saveSettings (false);
}
