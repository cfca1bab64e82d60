#pragma once

// The main component against an emulator tenant, driven without the harness: a fresh data folder and
// settings, the application context and the component on the desktop, its shared dialog pressed by index.
#include "app_support.h"

#include <app/AppSettings.h>
#include <app/GUI_LookAndFeel.h>
#include <app/MainComponent.h>

#include <core/Constants.h>
#include <core/platform/Drives.h>
#include <core/platform/Folders.h>
#include <products/AutoUpdater.h>

#include "support/TestService.h"

#include <memory>

namespace apptest
{
class MainComponentFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (service.isValid()) << service.error();
        Tavro::testing::resetUpdateAttemptForTesting();

        dataFolder->deleteRecursively();
        Tavro::platform::documentsFolder().getChildFile ("Tavro").deleteRecursively();
        ASSERT_TRUE (dataFolder->createDirectory());
        settings.setFile (dataFolder.getChildFile ("settings.json"));
        juce::LookAndFeel::setDefaultLookAndFeel (&laf);
    }

    void TearDown() override
    {
        main.reset();
        context.reset();
        Tavro::platform::testing::setDrivesForTesting (std::nullopt);
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    void acceptAgreement()
    {
        AppSettings::setEulaVersion (settings, MainComponent::getAgreementVersion());
    }

    void make (int width = 1113, int height = 800)
    {
        main.reset();
        context = std::make_unique<AppContext> (settings);
        main = std::make_unique<MainComponent> (*context);
        main->quitApplication = [this] { ++quits; };
        main->setBounds (0, 0, width, height);
        main->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        main->setVisible (true);
    }

    // Made with the agreement accepted and no stored session: the start-up chain ends at the sign-in
    // panel, and no dialog shows.
    void makeAtSignIn (int width = 1113, int height = 800)
    {
        acceptAgreement();
        make (width, height);
        ASSERT_TRUE (pumpUntil ([&] { return main->loginPanel.isShowing(); }));
    }

    // Chooses a page as the sidebar does: leaving the settings page waits for the libraries' answer.
    bool showPage (int index)
    {
        return main->selectPage (index) || pumpUntil ([&] { return main->getSelectedPage() == index; });
    }

    // A session from an earlier run: cookies in the data folder.
    void storeCookies()
    {
        Tavro::ServerLogin earlier (dataFolder.get(), "pellar", service.baseUrl());
        bool done = false;
        earlier.loginWithCredentials (service.email(), service.password(), [&] (Tavro::DownloadManager::DownloadResult) { done = true; });
        ASSERT_TRUE (pumpUntil ([&] { return done; }));
        ASSERT_TRUE (earlier.getErrorText().empty()) << earlier.getErrorText();
        ASSERT_TRUE (service.clearLog());
    }

    bool dialogShows (const juce::String& title) const
    {
        return main->dialog.isShowing() && main->dialog.title == title;
    }

    void press (int index)
    {
        main->dialog.dialogButtons[(size_t) index].triggerClick();
    }

    // Waits until the session has no request waiting or under way and what its answers posted has run:
    // a request that should not have been made is in the service's log by then.
    bool sessionIdle()
    {
        return tavrotest::pumpUntilSettled ([&] { return ! context->serverLogin.hasRequestsUnderWay(); });
    }

    tavrotest::ScopedDisplayLock displayLock;
    tavrotest::TestService service;
    GUI_LookAndFeel laf;
    Tavro::JsonFile settings;
    std::unique_ptr<AppContext> context;
    std::unique_ptr<MainComponent> main;
    int quits = 0;
};
} // namespace apptest
