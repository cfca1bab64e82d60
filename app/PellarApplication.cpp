#include <app/PellarApplication.h>

#include <app/MainComponent.h>

#include <core/Constants.h>
#include <core/ElevatedFileCopy.h>
#include <core/Logging.h>
#include <core/PoolThreads.h>
#include <core/QuitDeadline.h>
#include <core/Utilities.h>
#include <core/platform/Folders.h>

#include <Network/CurlManager.h>
#include <products/QuitHook.h>

#include <cstdio>
#include <cstdlib>

PellarApplication::PellarApplication() = default;

PellarApplication::~PellarApplication() = default;

const juce::String PellarApplication::getApplicationName()
{
    return applicationName;
}

const juce::String PellarApplication::getApplicationVersion()
{
    return applicationVersion;
}

bool PellarApplication::moreThanOneInstanceAllowed()
{
    // The framework's own check is machine-wide; instanceLock keeps one instance per user instead.
    return true;
}

void PellarApplication::initialise (const juce::String& commandLine)
{
    // The elevated helper runs its operations file and ends: no lock, no window, no log lines.
    if (ElevatedFileCopy::processCommandLine (commandLine))
    {
        quit();
        return;
    }

    // WebP pictures need no registration: every view loads pictures through loadImage.

    if (! instanceLock.tryEnter())
    {
        // Another instance runs: this one gives way silently. A lock that cannot be made at all is no
        // second instance, and is said.
        if (const auto problem = instanceLock.getOpenProblem(); problem.isNotEmpty())
        {
            std::fprintf (stderr, "Tavro Pellar cannot start: %s\n", problem.toRawUTF8());
            setApplicationReturnValue (1);
        }

        quit();
        return;
    }

    lockHeld = true;
    createNamedMutex (mutexName);

    // Product management quits (after starting an update's setup) only through this hook.
    Tavro::setApplicationQuitHook ([]
    {
        juce::MessageManager::callAsync ([]
        {
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
        });
    });

    // Only now: an instance that gives way must not clear the running one's installers.
    Tavro::platform::clearTemporaryFolder();

    if (auto* logger = Tavro::Logging::getInstance())
        logger->creator = juce::String (applicationName) + " " + applicationVersion;

    mainWindow.reset();
    mainWindow = std::make_unique<MainWindow> (getApplicationName() + " " + applicationVersion, lookAndFeel,
                                               [this] (Tavro::JsonFile& settings)
                                               {
                                                   context = std::make_unique<AppContext> (settings);
                                                   return std::make_unique<MainComponent> (*context);
                                               });
    inputWaker = std::make_unique<Tavro::XInputWaker>(); // after the window: the display is open by then

    for (const auto& line : getStartupLogLines())
        Tavro::Logging::logMessage (line, Tavro::LogLevel::info);
}

juce::StringArray PellarApplication::getStartupLogLines()
{
    const auto uptime = juce::RelativeTime::milliseconds ((juce::int64) getUptimeMs());

    return { juce::String (applicationName) + " " + applicationVersion + " (" + Tavro::getCurlVersionString() + ")",
             juce::Time::getCurrentTime().toString (true, false),
             "Computer Name: " + juce::SystemStats::getComputerName().substring (0, 127),
             "Uptime: " + uptime.getDescription ("0") };
}

void PellarApplication::shutdown()
{
    Tavro::setApplicationQuitHook ({});

    // One end for every wait of the quit, however many parts wait in turn (jobs, pools, savers, tasks,
    // requests, notifications). What has not stopped by then is logged where it was waited for, and the
    // process ends there at once, before anything that work may touch is freed; the states are written
    // first (the product manager's final step) and the log holds every line already.
    Tavro::programQuit().begin (context != nullptr ? context->productManager.getQuitWaitMs() : ProductManager::defaultQuitWaitMs);
    Tavro::setQuitEnding ([this]
    {
        if (lockHeld)
            instanceLock.exit();

        std::_Exit (getApplicationReturnValue());
    });

    if (context != nullptr)
        context->productManager.beginQuit();

    // The views go first, then the context they showed (its members write the settings as they go), then
    // the window with the settings, storing its position; all before the lock goes.
    if (mainWindow != nullptr)
        mainWindow->clearContentComponent();

    context = nullptr;
    mainWindow = nullptr;
    inputWaker = nullptr;
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);

    // Only now: the window's members log while they go, and a log call after the deletion would make a
    // new logger that nothing frees.
    Tavro::Logging::deleteInstance();

    if (lockHeld)
    {
        instanceLock.exit();
        lockHeld = false;
    }

    // What the framework's teardown waits for later (the notification thread) ends without this object.
    Tavro::setQuitEnding ([status = getApplicationReturnValue()] { std::_Exit (status); });

    // A job or task left running at the quit may still wake up: the process ends here, before the framework's
    // teardown could free what it uses.
    if (Tavro::leftRunning() > 0)
        std::_Exit (getApplicationReturnValue());
}

void PellarApplication::systemRequestedQuit()
{
    // With downloads queued the user decides; the quit job asks again once the queue is empty.
    if (mainWindow != nullptr)
    {
        if (auto* main = dynamic_cast<MainComponent*> (mainWindow->getContentComponent()))
        {
            if (context != nullptr && context->hasQueueEntries())
            {
                main->askUserToQuit();
                return;
            }
        }
    }

    quit();
}

juce::JUCEApplicationBase* createPellarApplication()
{
    return new PellarApplication();
}
