#include "bridge/ResidentBankPlanner.h"

#include "resources/Utf8Text.h"
#include <array>

namespace
{
    using brennic::text;

    /** A JSON integer (not a number with a decimal point, not a boolean) within the range. */
    bool isIntegerIn (const juce::var& value, juce::int64 low, juce::int64 high, int& out)
    {
        if (! (value.isInt() || value.isInt64()))
            return false;

        const auto v = static_cast<juce::int64> (value);

        if (v < low || v > high)
            return false;

        out = (int) v;
        return true;
    }

    /** The controller pairs of an entry; false (with error) when "ccs" is malformed. */
    bool readControllers (const juce::var& entry, std::vector<std::pair<int, int>>& ccs, juce::String& error)
    {
        auto* object = entry.getDynamicObject();

        if (! object->hasProperty ("ccs"))
            return true;

        const auto& list = object->getProperty ("ccs");

        if (! list.isArray())
        {
            error = text (u8"Некорректные контроллеры банка");
            return false;
        }

        if (list.size() > 128)
        {
            error = text (u8"Слишком много контроллеров банка");
            return false;
        }

        for (const auto& cc : *list.getArray())
        {
            auto* pair = cc.getDynamicObject();
            int number = -1, value = -1;

            // A missing member reads as -1, which is out of range like any other bad value.
            if (pair == nullptr
                || ! isIntegerIn (pair->hasProperty ("cc") ? pair->getProperty ("cc") : juce::var (-1), 0, 127, number)
                || ! isIntegerIn (pair->hasProperty ("value") ? pair->getProperty ("value") : juce::var (-1), 0, 127, value))
            {
                error = text (u8"Некорректный контроллер банка");
                return false;
            }

            ccs.emplace_back (number, value);
        }

        return true;
    }
}

std::optional<std::vector<ResidentBankPreset>> planResidentBank (const juce::var& slots,
                                                                 const std::vector<ResidentBankPhysicalSlot>& physicalSlots,
                                                                 const std::function<int (const juce::String&)>& resolveTarget,
                                                                 juce::String& error)
{
    error = {};

    if (! slots.isArray() || slots.size() < 1 || slots.size() > 4)
    {
        error = text (u8"Банк должен содержать от одного до четырёх пресетов");
        return std::nullopt;
    }

    std::vector<bool> used (physicalSlots.size(), false);
    std::array<bool, 4> taken {};
    std::vector<ResidentBankPreset> plan;

    for (const auto& entry : *slots.getArray())
    {
        auto* object = entry.getDynamicObject();

        if (object == nullptr)
        {
            error = text (u8"Некорректный пресет банка");
            return std::nullopt;
        }

        ResidentBankPreset preset;
        const auto& targetId = object->getProperty ("targetId");

        if (! targetId.isString() || targetId.toString().isEmpty()
            || ! isIntegerIn (object->getProperty ("slot"), 0, 3, preset.slot) || taken[(size_t) preset.slot]
            || ! isIntegerIn (object->getProperty ("program"), 1, 128, preset.program))
        {
            error = text (u8"Некорректный номер слота или программы банка");
            return std::nullopt;
        }

        taken[(size_t) preset.slot] = true;
        preset.targetId = targetId.toString();

        // The plug-in the preset needs is the one its own rack runs.
        const auto targetRack = resolveTarget != nullptr ? resolveTarget (preset.targetId) : -1;
        juce::String plugin;

        if (targetRack >= 0)
            for (const auto& physical : physicalSlots)
                if (physical.rack == targetRack && physical.pluginIdentifier.isNotEmpty())
                {
                    plugin = physical.pluginIdentifier;
                    break;
                }

        if (plugin.isEmpty())
        {
            error = text (u8"Плагин банка не загружен");
            return std::nullopt;
        }

        if (! readControllers (entry, preset.ccs, error))
            return std::nullopt;

        const auto choose = [&] (bool ownRack) -> int
        {
            for (size_t i = 0; i < physicalSlots.size(); ++i)
            {
                const auto& physical = physicalSlots[i];

                if (physical.available && ! used[i] && physical.pluginIdentifier == plugin
                    && (physical.rack == targetRack) == ownRack)
                    return (int) i;
            }

            return -1;
        };

        auto chosen = choose (true);

        if (chosen < 0)
            chosen = choose (false);

        if (chosen < 0)
        {
            error = text (u8"Не хватает свободных слотов для подготовки следующего банка.");
            return std::nullopt;
        }

        used[(size_t) chosen] = true;
        preset.rack = physicalSlots[(size_t) chosen].rack;
        preset.physicalSlot = physicalSlots[(size_t) chosen].slot;
        plan.push_back (std::move (preset));
    }

    return plan;
}
