#include "host/AudioSession.h"

#include "host/JackPortNames.h"
#include "base/Utf8Text.h"
#include "scanning/StrictXmlParser.h"

namespace
{
    using brennic::text;
}

AudioSession::AudioSession (StatusSink& statusSink, int restoreRetryMs, std::function<void (int, std::function<void()>)> callAfterDelay)
    : status (statusSink), retryMs (restoreRetryMs), delayedCall (std::move (callAfterDelay))
{
}

AudioSession::~AudioSession()
{
    deviceManager.removeChangeListener (this);
}

void AudioSession::attach (juce::AudioProcessor& processor)
{
    player.setProcessor (&processor);
    deviceManager.addAudioCallback (&pairCallback);
    deviceManager.addChangeListener (this);
}

void AudioSession::stopListening()
{
    deviceManager.removeChangeListener (this);
}

void AudioSession::detachProcessor()
{
    deviceManager.removeAudioCallback (&pairCallback);
    player.setProcessor (nullptr);
}

bool AudioSession::isDeviceOpen() const
{
    auto* device = deviceManager.getCurrentAudioDevice();
    return device != nullptr && device->isOpen();
}

void AudioSession::report (const juce::String& message, StatusColour colour) const
{
    status.showStatus (message, colour);
}

void AudioSession::settled() const
{
    if (onSettled)
        onSettled();
}

void AudioSession::restoreAfter (int delayMs)
{
    auto attempt = [safe = juce::WeakReference<AudioSession> (this)]
    {
        if (auto* session = safe.get())
            session->restore();
    };

    if (delayedCall)
        delayedCall (delayMs, std::move (attempt));
    else
        juce::Timer::callAfterDelay (delayMs, std::move (attempt));
}

juce::String AudioSession::setupToKeep() const
{
    if (ready && isDeviceOpen())
        if (auto xml = deviceManager.createStateXml())
            return xml->toString();

    return {};
}

//==============================================================================
std::unique_ptr<juce::XmlElement> AudioSession::parsedSavedSetup() const
{
    // Anything unreadable (corrupt, or nested deep enough to crash a recursive parser) leaves
    // the device choice to the user, as a missing state does.
    auto xml = StrictXmlParser::parse (savedSetup ? savedSetup() : juce::String());

    if (xml != nullptr && xml->getTagName().equalsIgnoreCase ("DEVICESETUP"))
    {
        // The device manager only takes the tag as it writes it.
        xml->setTagName ("DEVICESETUP");
        return xml;
    }

    return nullptr;
}

void AudioSession::restore()
{
    if (restoreInProgress || ! savedSetup || savedSetup().isEmpty())
        return;

    // The user opened a device meanwhile: that one stays.
    if (isDeviceOpen())
    {
        ready = true;
        settled();
        return;
    }

    restoreInProgress = true;
    const auto xml = parsedSavedSetup();

    restoring = true;

    // Device lists here (JACK servers, ALSA cards) send no change notice when a device appears,
    // so each attempt looks afresh; otherwise an interface switched on during the retries would
    // never be found.
    for (auto* type : deviceManager.getAvailableDeviceTypes())
        type->scanForDevices();

    auto error = deviceManager.initialise (2, 2, xml.get(), false, {}, nullptr);

    // The device manager reports success when a device type has no device at all; nothing is
    // open then, and the performer must not be told that the set-up was restored.
    if (error.isEmpty() && ! isDeviceOpen())
        error = "No audio device is available";

    // The device manager announces its change asynchronously; delivered now, while the restore
    // is still marked, it is recognised as the restore's own and does not replace this
    // attempt's status with a device message, nor save a half-restored set-up.
    deviceManager.dispatchPendingMessages();

    restoring = false;
    restoreInProgress = false;
    ready = true;

    // Initialising the device manager closes the MIDI inputs it had open; the racks' ports are
    // opened again.
    if (onDevicesReopened)
        onDevicesReopened();

    if (error.isEmpty())
    {
        restoreAttempts = 0;
        report (text (u8"Настройки звука восстановлены"), StatusColour::green);

        if (keepSetup)
            keepSetup();

        settled();
        return;
    }

    if (restoreAttempts < restoreAttemptLimit - 1)
    {
        ++restoreAttempts;
        report (text (u8"Аудиоинтерфейс ещё не готов. Повторяю подключение..."), StatusColour::amber);

        restoreAfter (retryMs);
        return;
    }

    ++restoreAttempts;
    report (text (u8"Аудиоинтерфейс не найден. Откройте настройки звука"), StatusColour::red);
    settled();
}

void AudioSession::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &deviceManager)
        return;

    // A device that opened (restored or chosen) has JUCE's port names; they are replaced while
    // nobody has connected to them yet.
    if (isDeviceOpen())
        JackPortNames::nameOpenDevice (deviceManager);

    if (onDeviceChanged)
        onDeviceChanged();

    if (! ready || restoring)
        return;

    if (isDeviceOpen())
        report (text (u8"Аудиовход и выход готовы"), StatusColour::green);
    else
        report (text (u8"Выберите вход и выход в настройках звука"), StatusColour::amber);

    if (keepSetup)
        keepSetup();
}
