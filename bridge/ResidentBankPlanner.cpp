/*
 * Chooses physical engine slots for bank presets and turns a staging request's "slots" array into
 * a plan. A planner copies the offered slots and keeps a parallel used flag for each one; pluginOf
 * finds the plug-in a target rack needs, and place marks the chosen slot used so no two presets
 * share it. planBank validates each entry in order (bank slot, program, target, controllers),
 * calls pluginOf and then place for it, and returns the presets with their chosen rack and slot,
 * or nullopt with a Russian error text at the first failure.
 */
#include "bridge/ResidentBankPlanner.h"

#include "bridge/ResidentBanks.h"
#include "engine/EngineLimits.h"
#include "base/Utf8Text.h"
#include <array>

namespace
{
    using brennic::text;

    /** A JSON integer (not a number with a decimal point, not a boolean) within the range. */
    bool isIntegerIn (const juce::var& value, juce::int64 low, juce::int64 high, int& out)
    {
        // Only JSON integers pass: 3.0 or true is rejected even though either would convert to a
        // number.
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

        // An entry without "ccs" is valid and leaves its controller list empty.
        if (! object->hasProperty ("ccs"))
            return true;

        const auto& list = object->getProperty ("ccs");

        if (! list.isArray())
        {
            error = text (u8"Некорректные контроллеры банка");
            return false;
        }

        // At most 128 pairs are accepted; a list of 129 is rejected before any pair is read.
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

            // Pairs are kept in request order, and a controller number that appears twice is kept
            // both times.
            ccs.emplace_back (number, value);
        }

        return true;
    }
}

ResidentBankPlanner::ResidentBankPlanner (std::vector<ResidentBankPhysicalSlot> physicalSlots)
    : offered (std::move (physicalSlots)), used (offered.size(), false)
{
}

juce::String ResidentBankPlanner::pluginOf (int targetRack) const
{
    // Availability is not checked here, so a rack whose slots are all unavailable still yields its
    // plug-in and place decides where the preset spills over.
    if (targetRack >= 0)
        for (const auto& physical : offered)
            if (physical.rack == targetRack && physical.pluginIdentifier.isNotEmpty())
                return physical.pluginIdentifier;

    return {};
}

const ResidentBankPhysicalSlot* ResidentBankPlanner::place (int targetRack, const juce::String& plugin)
{
    // Two passes: first the target rack's own slots, then any other rack with the same plug-in.
    // Example: target rack 1 runs X, and rack 0 A and rack 1 B both hold X and are free; the first
    // preset gets rack 1 B and a second one for rack 1 gets rack 0 A.
    for (const auto ownRack : { true, false })
    {
        for (size_t i = 0; i < offered.size(); ++i)
        {
            const auto& physical = offered[i];

            // A slot with no plug-in never matches when planBank calls this, because it passes
            // only a non-empty plugin.
            if (physical.available && ! used[i] && physical.pluginIdentifier == plugin
                && (physical.rack == targetRack) == ownRack)
            {
                used[i] = true;
                return &physical;
            }
        }
    }

    return nullptr;
}

std::optional<std::vector<ResidentBankPreset>> ResidentBankPlanner::planBank (const juce::var& slots,
                                                                              std::vector<ResidentBankPhysicalSlot> physicalSlots,
                                                                              const std::function<int (const juce::String&)>& resolveTarget,
                                                                              juce::String& error)
{
    error = {};

    if (! slots.isArray() || slots.size() < 1 || slots.size() > ResidentBanks::numBankSlots)
    {
        error = text (u8"Банк должен содержать от одного до четырёх пресетов");
        return std::nullopt;
    }

    // The planner and its used flags live only for this call, so a failure midway leaves no
    // placement behind.
    ResidentBankPlanner planner (std::move (physicalSlots));
    // Marks bank slots already named, so a second entry for the same bank slot fails.
    std::array<bool, ResidentBanks::numBankSlots> taken {};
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

        // Short-circuit order matters: taken is indexed only after isIntegerIn has put a valid 0
        // to 3 into preset.slot.
        if (! targetId.isString() || targetId.toString().isEmpty()
            || ! isIntegerIn (object->getProperty ("slot"), 0, ResidentBanks::numBankSlots - 1, preset.slot) || taken[(size_t) preset.slot]
            || ! isIntegerIn (object->getProperty ("program"), 1, brennic::numPrograms, preset.program))
        {
            error = text (u8"Некорректный номер слота или программы банка");
            return std::nullopt;
        }

        taken[(size_t) preset.slot] = true;
        preset.targetId = targetId.toString();

        // The plug-in the preset needs is the one its own rack runs.
        const auto targetRack = resolveTarget != nullptr ? resolveTarget (preset.targetId) : -1;
        const auto plugin = planner.pluginOf (targetRack);

        if (plugin.isEmpty())
        {
            error = text (u8"Плагин банка не загружен");
            return std::nullopt;
        }

        // Controllers are parsed only after the plug-in check, so an entry with both problems
        // reports the missing plug-in.
        if (! readControllers (entry, preset.ccs, error))
            return std::nullopt;

        const auto* chosen = planner.place (targetRack, plugin);

        if (chosen == nullptr)
        {
            error = text (u8"Не хватает свободных слотов для подготовки следующего банка.");
            return std::nullopt;
        }

        // preset.slot stays the bank slot; rack and physicalSlot record where the preset actually
        // goes, which may be another rack.
        preset.rack = chosen->rack;
        preset.physicalSlot = chosen->slot;
        plan.push_back (std::move (preset));
    }

    return plan;
}
