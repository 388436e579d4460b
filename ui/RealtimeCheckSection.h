#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <vector>

/** "Проверка системы" in the settings dialog: one row per real-time check, a pass or warning
    mark, what was found, and for a warning the fix in one sentence. Draws the plain values it
    is given. Message thread only. */
class RealtimeCheckSection final : public juce::Component
{
public:
    struct Row
    {
        juce::String title, detail, fix;
        bool passed = false;
    };

    /** Sized to width and to the rows' height. */
    RealtimeCheckSection (std::vector<Row> rows, int width);

    const std::vector<Row>& getRows() const noexcept   { return rows; }

    void paint (juce::Graphics&) override;

private:
    static constexpr int headingHeight = 30, passedRowHeight = 24, warningRowHeight = 60;

    std::vector<Row> rows;
};
