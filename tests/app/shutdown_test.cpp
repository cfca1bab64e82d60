// The application's quit request and shutdown order: with downloads queued the user is asked first;
// the window with its content and the application context go before the log, so that what their members
// log on their way out reaches the log file and nothing builds a second logger afterwards.
#include "app_support.h"

#include <app/AppSettings.h>
#include <app/MainComponent.h>
#include <app/PellarApplication.h>

#include <core/Constants.h>
#include <core/Logging.h>

#include "support/TestService.h"
#include "support/ProductManagerTestAccess.h"

using namespace apptest;

namespace
{
} // namespace

TEST (Shutdown, TheLogGoesAfterTheWindowAndItsMembersAndIsNotBuiltAgain)
{
    tavrotest::ScopedDisplayLock displayLock;
    tavrotest::TestService service;
    ASSERT_TRUE (service.isValid()) << service.error();

    dataFolder->deleteRecursively();
    ASSERT_TRUE (dataFolder->createDirectory());

    // A signed-in start with the agreement accepted: the catalogue loads by itself.
    {
        Tavro::JsonFile settings (dataFolder.getChildFile ("settings.json"));
        AppSettings::setEulaVersion (settings, MainComponent::getAgreementVersion());

        Tavro::ServerLogin earlier (dataFolder.get(), "pellar", service.baseUrl());
        bool done = false;
        earlier.loginWithCredentials (service.email(), service.password(), [&] (Tavro::DownloadManager::DownloadResult) { done = true; });
        ASSERT_TRUE (pumpUntil ([&] { return done; }));
    }

    juce::JUCEApplicationBase::createInstance = &createPellarApplication;

    {
        PellarApplication app;
        app.initialise ({});
        ASSERT_NE (app.mainWindow, nullptr);

        auto* main = dynamic_cast<MainComponent*> (app.mainWindow->getContentComponent());
        ASSERT_NE (main, nullptr) << "the main component is the window's content";
        main->quitApplication = [] {};
        ASSERT_TRUE (pumpUntil ([&] { return main->familyPages.size() == 2; }));

        // The system's quit request with a download queued asks first and quits nothing yet.
        {
            auto record = std::make_shared<product::Instance>();
            record->info.id = 424242;
            testAccess (app.context->productManager).queue().add ({ record, false });
        }

        app.systemRequestedQuit();
        ASSERT_TRUE (pumpUntil ([&] { return main->dialog.isShowing() && main->dialog.title == "Quit"; }));
        EXPECT_EQ (main->dialog.buttonTexts, juce::StringArray ("Continue", "Exit"));
        main->dialog.dialogButtons[0].triggerClick();
        ASSERT_TRUE (pumpUntil ([&] { return ! main->dialog.isShowing(); }));
        EXPECT_EQ (app.context->productManager.getQueueSize(), 1);
        app.context->productManager.cancelAll (false);

        // The product manager's destructor cannot write its state file: it logs that as it goes.
        const auto stateFile = dataFolder.getChildFile ("lastKnownState.json");
        stateFile.deleteRecursively();
        ASSERT_TRUE (stateFile.getChildFile ("in the way").create());

        const auto logFile = Tavro::Logging::getInstance()->getLogFolder();
        ASSERT_EQ (logFile, dataFolder.getChildFile ("log"));

        int built = 0, deleted = 0;
        Tavro::testing::setLoggingConstructionHookForTesting ([&] { ++built; });
        Tavro::testing::setLoggingLifetimeHooksForTesting ({}, [&] { ++deleted; });

        app.shutdown();

        // Whatever logs now finds no logger and builds none.
        Tavro::Logging::logMessage ("After the shutdown", Tavro::LogLevel::info);

        Tavro::testing::setLoggingConstructionHookForTesting ({});
        Tavro::testing::setLoggingLifetimeHooksForTesting ({}, {});

        EXPECT_EQ (deleted, 1);
        EXPECT_EQ (built, 0);
        EXPECT_EQ (app.mainWindow, nullptr);
        EXPECT_EQ (app.context, nullptr);

        juce::String text;
        for (const auto& f : dataFolder.getChildFile ("log").findChildFiles (juce::File::findFiles, false, "*.txt"))
            text << f.loadFileAsString();

        EXPECT_TRUE (text.contains ("Could not write " + stateFile.getFullPathName())) << text;
        EXPECT_FALSE (text.contains ("After the shutdown"));
        stateFile.deleteRecursively();
    }

    juce::JUCEApplicationBase::createInstance = nullptr;
}
