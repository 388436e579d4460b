#include "app/KestrinApplication.h"

#include "app/ApplicationLog.h"
#include "app/InterfaceScale.h"
#include "host/MainComponent.h"
#include "host/SettingsLocation.h"
#include "scanning/PrivateScanResultFile.h"

void KestrinApplication::initialise (const juce::String&)
{
    instanceHandOver = std::make_unique<InstanceHandOver> (SettingsLocation::getDataFolder());

    if (! instanceHandOver->becomePrimary())
    {
        instanceHandOver->askPrimaryToSurface();
        instanceHandOver.reset();
        setApplicationReturnValue (0);
        quit();
        return;
    }

    // A run that was killed during a scan could not remove its scanner's private folder.
    PrivateScanResultFile::removeAbandoned();

    // A logout or `kill` quits the way the close button does, so the settings are saved.
    terminationSignals = std::make_unique<TerminationSignals> ([]
    {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    });

    logger = ApplicationLog::open (ApplicationLog::defaultFile(), juce::String ("Brennic ") + brennic::version);
    juce::Logger::setCurrentLogger (logger.get());

    // Before any window exists, so the whole interface opens at the user's scale.
    juce::Desktop::getInstance().setGlobalScaleFactor (InterfaceScale::readFromFile (SettingsLocation::getSettingsFile()));

    auto window = std::make_unique<MainWindow> (applicationName);
    window->setContentOwned (new MainComponent(), true);
    window->setResizable (true, false);
    window->setResizeLimits (minimumWidth, minimumHeight, maximumWidth, maximumHeight);
    window->centreWithSize (window->getWidth(), window->getHeight());

    // The native window is created once, fully configured: a resizability change on a window
    // already on the desktop replaces its native window, and an X client that looked at the
    // first one (a window manager, a test) would find it gone.
    window->addToDesktop();
    window->setVisible (true);
    mainWindow = std::move (window);

    instanceHandOver->startListening ([]
    {
        juce::MessageManager::callAsync ([]
        {
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->anotherInstanceStarted ({});
        });
    });
}

void KestrinApplication::shutdown()
{
    // The window first: MainComponent's destructor still logs and saves the settings.
    mainWindow = nullptr;
    juce::Logger::setCurrentLogger (nullptr);
    logger = nullptr;
    instanceHandOver = nullptr;
    terminationSignals = nullptr;
}

void KestrinApplication::systemRequestedQuit()
{
    quit();
}

void KestrinApplication::anotherInstanceStarted (const juce::String&)
{
    if (mainWindow == nullptr)
        return;

    juce::Process::makeForegroundProcess();
    mainWindow->setVisible (true);
    mainWindow->toFront (true);
    mainWindow->grabKeyboardFocus();
}

KestrinApplication::MainWindow::MainWindow (const juce::String& name)
    : juce::DocumentWindow (name, juce::Colour (windowColour), juce::DocumentWindow::allButtons, false)
{
    setUsingNativeTitleBar (true);
}

void KestrinApplication::MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}
