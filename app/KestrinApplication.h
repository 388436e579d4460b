#pragma once

#include "app/InstanceHandOver.h"
#include "app/NativeSizeHints.h"
#include "app/TerminationSignals.h"
#include "base/BrennicVersion.h"
#include <juce_gui_basics/juce_gui_basics.h>

/** The process shell: log file, interface scale, the one main window, one instance per user,
    and the order in which things are torn down. */
class KestrinApplication final : public juce::JUCEApplication
{
public:
    static constexpr const char* applicationName = "Velunor: Brennic";
    static constexpr int minimumWidth = 1120, minimumHeight = 384;
    static constexpr int maximumWidth = 1680, maximumHeight = 900;
    static constexpr juce::uint32 windowColour = 0xff0d0f12;

    KestrinApplication() = default;

    const juce::String getApplicationName() override    { return applicationName; }
    const juce::String getApplicationVersion() override { return brennic::version; }

    /** Brennic runs once per user. That rule is enforced by InstanceHandOver rather than by
        JUCE's own check, which on Linux takes a machine-wide lock in /var/tmp (blocking other
        users) and cannot hand the launch over to the running window; so JUCE's check is off. */
    bool moreThanOneInstanceAllowed() override          { return true; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;

    class MainWindow final : public juce::DocumentWindow
    {
    public:
        explicit MainWindow (const juce::String& name);
        void closeButtonPressed() override;

    private:
        NativeSizeHints sizeHints { *this };

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<juce::FileLogger> logger;
    std::unique_ptr<InstanceHandOver> instanceHandOver;
    std::unique_ptr<TerminationSignals> terminationSignals;
};
