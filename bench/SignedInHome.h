#pragma once

// A home that starts signed in, as a returning user's does: it signs in once with the demo account, as an
// earlier session would have, so the home holds that session's cookies, and records the licence agreement
// as accepted. Run with HOME (and the XDG folders) pointing at that home, so nothing of it lands anywhere
// else. Used by the benchmarks that start the application (bench/start.sh, bench/pictures.sh).
#include <app/AppSettings.h>
#include <app/MainComponent.h>

#include <core/JsonFile.h>
#include <core/ServiceConfig.h>
#include <Network/ServerLogin.h>

#include <iostream>

namespace bench
{
inline int failSignedInHome (const juce::String& message)
{
    std::cerr << "signed-in home: " << message << std::endl;
    return 1;
}

// SERVICE_JSON: the emulator's service.json (or a tenant's description with email and password).
// Needs the message manager (a juce::ScopedJuceInitialiser_GUI). 0 on success.
inline int prepareSignedInHome (const juce::File& home, const juce::File& serviceJson)
{
    juce::var service;

    if (const auto parsed = juce::JSON::parse (serviceJson.loadFileAsString(), service); parsed.failed() || ! service.isObject())
        return failSignedInHome ("cannot read " + serviceJson.getFullPathName());

    Tavro::ServiceConfig config;
    config.contentServiceUrl = service["base"].toString();
    config.accountServiceUrl = service["account"].toString();
    config.manualUrl = service["manual"].toString();
    config.caFile = juce::File (service["caFile"].toString());

    if (config.contentServiceUrl.isEmpty() || ! config.caFile.existsAsFile())
        return failSignedInHome ("the service file names no service or CA file");

    Tavro::testing::setServiceConfigForTesting (config);

    const auto dataFolder = home.getChildFile (".config/Tavro/pellar");

    if (! dataFolder.createDirectory())
        return failSignedInHome ("cannot make " + dataFolder.getFullPathName());

    Tavro::JsonFile settings;
    settings.setFile (dataFolder.getChildFile ("settings.json"));

    if (! AppSettings::setEulaVersion (settings, MainComponent::getAgreementVersion()))
        return failSignedInHome ("cannot write " + settings.getFile().getFullPathName());

    Tavro::ServerLogin earlier (dataFolder, "pellar", config.contentServiceUrl);
    bool answered = false, accepted = false;
    earlier.loginWithCredentials (service["email"].toString(), service["password"].toString(),
                                  [&] (Tavro::DownloadManager::DownloadResult result)
                                  {
                                      answered = true;
                                      accepted = result.ok && earlier.getErrorText().empty();
                                  });

    const auto end = juce::Time::getMillisecondCounter() + 60000;

    while (! answered && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    if (! accepted)
        return failSignedInHome (answered ? "the sign-in was refused: " + juce::String (earlier.getErrorText())
                                          : juce::String ("the sign-in got no answer within 60 s"));

    return 0;
}
} // namespace bench
