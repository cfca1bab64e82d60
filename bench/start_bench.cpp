// The start-up benchmark's helper (bench/start.sh): makes a home that starts signed in, as a returning
// user's does. It signs in once with the demo account, as an earlier session would have, so the home
// holds that session's cookies, and records the licence agreement as accepted.
//
//   bench_start HOME SERVICE_JSON     (SERVICE_JSON: the emulator's service.json)
//
// Run it with HOME (and the XDG folders) pointing at that home, so nothing of it lands anywhere else.
#include <app/AppSettings.h>
#include <app/MainComponent.h>

#include <core/JsonFile.h>
#include <core/ServiceConfig.h>
#include <Network/ServerLogin.h>

#include <iostream>

namespace
{
int fail (const juce::String& message)
{
    std::cerr << "bench_start: " << message << std::endl;
    return 1;
}

int prepareHome (const juce::File& home, const juce::var& service)
{
    Tavro::ServiceConfig config;
    config.contentServiceUrl = service["base"].toString();
    config.accountServiceUrl = service["account"].toString();
    config.manualUrl = service["manual"].toString();
    config.caFile = juce::File (service["caFile"].toString());

    if (config.contentServiceUrl.isEmpty() || ! config.caFile.existsAsFile())
        return fail ("the service file names no service or CA file");

    Tavro::testing::setServiceConfigForTesting (config);

    const auto dataFolder = home.getChildFile (".config/Tavro/pellar");

    if (! dataFolder.createDirectory())
        return fail ("cannot make " + dataFolder.getFullPathName());

    Tavro::JsonFile settings;
    settings.setFile (dataFolder.getChildFile ("settings.json"));

    if (! AppSettings::setEulaVersion (settings, MainComponent::getAgreementVersion()))
        return fail ("cannot write " + settings.getFile().getFullPathName());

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
        return fail (answered ? "the sign-in was refused: " + juce::String (earlier.getErrorText())
                              : juce::String ("the sign-in got no answer within 60 s"));

    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 3)
        return fail ("usage: bench_start HOME SERVICE_JSON");

    juce::var service;

    if (const auto parsed = juce::JSON::parse (juce::File (argv[2]).loadFileAsString(), service); parsed.failed() || ! service.isObject())
        return fail ("cannot read " + juce::String (argv[2]));

    juce::ScopedJuceInitialiser_GUI gui;
    return prepareHome (juce::File (juce::String::fromUTF8 (argv[1])), service);
}
