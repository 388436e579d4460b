/*
 * Supplies Russian texts for the framework's own dialogs and Russian forms of the device
 * selector's unit strings. localisationText() holds the table, create() parses it, and install()
 * hands a parsed copy to the framework. translateUnits() rewrites the texts that never pass
 * through TRANS() and uses samplesNoun() to choose the noun's form.
 */
#include "ui/BrennicTranslations.h"

namespace BrennicTranslations
{
    juce::String localisationText()
    {
        // Keys are the framework's English texts exactly as it passes them to TRANS().
        return juce::String::fromUTF8 (
            u8"language: Russian\n"
            u8"countries: ru\n"
            u8"\n"
            u8"\"none\" = \"нет\"\n"
            u8"\"Show advanced settings...\" = \"Показать дополнительные настройки...\"\n"
            u8"\"Error when trying to open audio device!\" = \"Не удалось открыть аудиоустройство\"\n"
            u8"\"OK\" = \"ОК\"\n"
            u8"\"(no audio output channels found)\" = \"(аудиовыходы не найдены)\"\n"
            u8"\"Active output channels:\" = \"Активные выходы:\"\n"
            u8"\"(no audio input channels found)\" = \"(аудиовходы не найдены)\"\n"
            u8"\"Active input channels:\" = \"Активные входы:\"\n"
            u8"\"Control Panel\" = \"Панель управления\"\n"
            u8"\"Opens the device's own control panel\" = \"Открывает панель управления устройства\"\n"
            u8"\"Reset Device\" = \"Перезапустить устройство\"\n"
            u8"\"Resets the audio interface - sometimes needed after changing a device's properties in its custom control panel\" = \"Перезапускает аудиоинтерфейс после изменения его настроек\"\n"
            u8"\"Output:\" = \"Выход:\"\n"
            u8"\"Device:\" = \"Устройство:\"\n"
            u8"\"Test\" = \"Проверить\"\n"
            u8"\"Plays a test tone\" = \"Воспроизводит тестовый сигнал\"\n"
            u8"\"Input:\" = \"Вход:\"\n"
            u8"\"Sample rate:\" = \"Частота дискретизации:\"\n"
            u8"\"Audio buffer size:\" = \"Размер аудиобуфера:\"\n"
            u8"\"Audio device type:\" = \"Тип аудиоустройства:\"\n"
            u8"\"No MIDI inputs available\" = \"MIDI-входы недоступны\"\n"
            u8"\"Active MIDI inputs:\" = \"Активные MIDI-входы:\"\n"
            u8"\"Bluetooth MIDI\" = \"Bluetooth MIDI\"\n"
            u8"\"Scan for bluetooth MIDI devices\" = \"Поиск Bluetooth MIDI-устройств\"\n"
            u8"\"MIDI Output:\" = \"MIDI-выход:\"\n");
    }

    std::unique_ptr<juce::LocalisedStrings> create()
    {
        // The false makes key lookups case-sensitive, so each key has to match the framework's
        // English text letter for letter.
        return std::make_unique<juce::LocalisedStrings> (localisationText(), false);
    }

    void install()
    {
        // release() passes the parsed table to setCurrentMappings, which owns and deletes it from
        // then on, including when a later install replaces it.
        juce::LocalisedStrings::setCurrentMappings (create().release());
    }

    juce::String samplesNoun (juce::int64 count)
    {
        // Russian chooses the form by the last two digits. 1, 21 or 101 take the singular, and 2
        // to 4 (22, 103) take the second form. 11 to 14 and everything else take the plural, so 12
        // gives сэмплов while 22 gives сэмпла.
        const auto lastTwo = std::abs (count) % 100, last = lastTwo % 10;

        if (last == 1 && lastTwo != 11)
            return juce::String::fromUTF8 (u8"сэмпл");

        if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14))
            return juce::String::fromUTF8 (u8"сэмпла");

        return juce::String::fromUTF8 (u8"сэмплов");
    }

    juce::String translateUnits (const juce::String& text)
    {
        // Allows digits only, plus the decimal point when decimal is set. An empty piece never
        // counts as a number, so " Hz" on its own comes back unchanged.
        const auto isNumber = [] (const juce::String& s, bool decimal)
        {
            return s.isNotEmpty() && s.containsOnly (decimal ? "0123456789." : "0123456789");
        };

        // "<rate> Hz"
        if (text.endsWith (" Hz") && isNumber (text.dropLastCharacters (3), false))
            return text.dropLastCharacters (3) + juce::String::fromUTF8 (u8" Гц");

        // "<size> samples (<time> ms)"
        const auto count = text.upToFirstOccurrenceOf (" samples (", false, false);
        const auto time = text.fromFirstOccurrenceOf (" samples (", false, false);

        // count is shorter than text only when the separator was found, because
        // upToFirstOccurrenceOf returns the whole text otherwise. For "256 samples (5.3 ms)",
        // count is "256" and time is "5.3 ms)", which gives "256 сэмплов (5,3 мс)" with a decimal
        // comma.
        if (count.length() < text.length() && time.endsWith (" ms)") && isNumber (count, false)
            && isNumber (time.dropLastCharacters (4), true))
            return count + " " + samplesNoun (count.getLargeIntValue()) + " ("
                 + time.dropLastCharacters (4).replaceCharacter ('.', ',') + juce::String::fromUTF8 (u8" мс)");

        return text;
    }
}
