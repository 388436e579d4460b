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
        return std::make_unique<juce::LocalisedStrings> (localisationText(), false);
    }

    void install()
    {
        juce::LocalisedStrings::setCurrentMappings (create().release());
    }
}
