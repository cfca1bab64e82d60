#include <app/AppContext.h>

#include <app/AppSettings.h>

#include <core/Constants.h>
#include <core/Logging.h>

#include <utility>

AppContext::AppContext (Tavro::JsonFile& applicationSettings)
    : settings (applicationSettings),
      curlManager (Tavro::getSharedCurlManager()),
      serverLogin (dataFolder.get(), "pellar", baseUrl),
      productManager (serverLogin, settings)
{
    if (auto* logger = Tavro::Logging::getInstance())
    {
        logger->creator = juce::String ("Tavro Pellar") + " " + applicationVersion;
        logger->setLogFolder (dataFolder.getChildFile ("log"));
    }

    setUpCrashReporter();
    tellUnreadableSettings();
}

void AppContext::tellUnreadableSettings()
{
    settingsNotice = AppSettings::describeUnreadable (settings);

    if (settingsNotice.isNotEmpty())
        Tavro::Logging::logMessage (settingsNotice, Tavro::LogLevel::warning);
}

juce::String AppContext::takeSettingsNotice()
{
    return std::exchange (settingsNotice, {});
}

AppContext::~AppContext()
{
    // The window has detached itself by now; nothing is asked from here on.
    dialogRelay.target = nullptr;

    // The product core's jobs end before the services they use go.
    productManager.stopAll();
}

void AppContext::setUpCrashReporter()
{
    crashReporter.init ("pellar", "Tavro Pellar", applicationVersion, dataFolder.getChildFile ("crashes"), 999999,
                        baseUrl + "/crash/");

    // The reporter reports nothing once it goes, and it goes before the settings.
    auto& s = settings;

    crashReporter.start (2000, AppSettings::getLastCrashUpload (s), [&s] (bool uploaded, juce::Time time)
    {
        // Only dumps born after this time are sent at the next start.
        if (uploaded && time.toMilliseconds() != AppSettings::getLastCrashUpload (s))
            AppSettings::setLastCrashUpload (s, time.toMilliseconds());
    });
}

void AppContext::attachDialogs (DialogService* service)
{
    if (service == nullptr)
        controller.closeDialogs();

    dialogRelay.target = service;
}

bool AppContext::hasQueueEntries() const
{
    return productManager.getQueueSize() > 0;
}

//==============================================================================
int AppContext::DialogRelay::showDialog (Request request)
{
    if (target != nullptr)
        return target->showDialog (std::move (request));

    // Nobody to ask: answered as a dismissed question, never within the caller's own call.
    if (auto onResult = std::move (request.onResult))
        juce::MessageManager::callAsync ([onResult] { onResult (-1); });

    return 0;
}

void AppContext::DialogRelay::hideDialog (int requestId)
{
    if (target != nullptr)
        target->hideDialog (requestId);
}

juce::Component* AppContext::DialogRelay::getDialogParent()
{
    return target != nullptr ? target->getDialogParent() : nullptr;
}
