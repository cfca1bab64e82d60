// fake-plugin --family NAME --record FILE [--signal-folder DIR] [--lifetime-ms N] [--answer-delay-ms N]
//
// Behaves as a family's plug-in does towards the account app: answers "com.tavro.<family>.ask_is_running"
// with "com.tavro.pellar.is_running_yes" (after the answer delay, none unless given) and notes
// "com.tavro.<family>.new_content". Every event is appended to the record file as one line ("ready",
// "ask", "answered" once the answer is raised, "new_content"). So that a test can tell when the plug-in
// has looked at a name, its listeners' threads add "posted <name>" once a callback is posted and
// "quiet <name>" when a look found the name lowered with nothing new ("ask_is_running" or "new_content"
// for <name>). It ends on SIGTERM or SIGINT,
// or by itself after the lifetime (two minutes unless given), so it never outlives a test run for long.
#include <core/GlobalNotifications.h>
#include <core/platform/Broadcast.h>

#include <juce_events/juce_events.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <fcntl.h>
#include <unistd.h>

namespace
{
volatile std::sig_atomic_t stopRequested = 0;

void onSignal (int) { stopRequested = 1; }

void record (const juce::File& file, const char* line)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);

    if (fd < 0)
        return;

    const std::string text = std::string (line) + "\n";
    [[maybe_unused]] auto written = ::write (fd, text.data(), text.size());
    ::close (fd);
}

juce::String optionValue (const juce::StringArray& args, const char* option)
{
    const int index = args.indexOf (option);
    return index >= 0 && index + 1 < args.size() ? args[index + 1] : juce::String();
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    const auto family = optionValue (args, "--family").toLowerCase();
    const auto recordPath = optionValue (args, "--record");

    if (family.isEmpty() || recordPath.isEmpty() || ! juce::File::isAbsolutePath (recordPath))
    {
        std::fprintf (stderr, "usage: fake-plugin --family NAME --record /ABSOLUTE/FILE "
                              "[--signal-folder DIR] [--lifetime-ms N] [--answer-delay-ms N]\n");
        return 2;
    }

    const juce::File recordFile (recordPath);
    const auto folder = optionValue (args, "--signal-folder");

    if (folder.isNotEmpty())
        Tavro::platform::testing::setBroadcastFolderForTesting (juce::File (folder));

    int lifetimeMs = optionValue (args, "--lifetime-ms").getIntValue();

    if (lifetimeMs <= 0)
        lifetimeMs = 120000;

    const int answerDelayMs = juce::jmax (0, optionValue (args, "--answer-delay-ms").getIntValue());

    std::signal (SIGTERM, onSignal);
    std::signal (SIGINT, onSignal);

    juce::ScopedJuceInitialiser_GUI juce;
    int exitCode = 0;
    {
        Tavro::GlobalNotifications::Timing timing;
        const auto shortName = [] (const juce::String& name) { return name.fromLastOccurrenceOf (".", false, false); };
        timing.onCallbackPosted = [&] (const juce::String& name) { record (recordFile, ("posted " + shortName (name)).toRawUTF8()); };
        timing.onLooked = [&] (const juce::String& name, bool raised)
        {
            if (! raised)
                record (recordFile, ("quiet " + shortName (name)).toRawUTF8());
        };

        Tavro::GlobalNotifications notifications (timing);
        const auto prefix = "com.tavro." + family;

        auto alive = std::make_shared<bool> (true); // a delayed answer left when we stop does nothing
        auto answer = [&, weakAlive = std::weak_ptr<bool> (alive)]
        {
            if (weakAlive.expired())
                return;

            notifications.post ("com.tavro.pellar.is_running_yes");
            record (recordFile, "answered");
        };

        notifications.addListener (prefix + ".ask_is_running", [&]
        {
            record (recordFile, "ask");

            if (answerDelayMs > 0)
                juce::Timer::callAfterDelay (answerDelayMs, answer); // runs inside this scope's message loop
            else
                answer();
        });

        notifications.addListener (prefix + ".new_content", [&] { record (recordFile, "new_content"); });

        record (recordFile, "ready");

        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) lifetimeMs;

        while (stopRequested == 0 && juce::Time::getMillisecondCounter() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

        if (stopRequested == 0)
            exitCode = 3; // the lifetime ran out: whoever started it forgot to stop it

        alive.reset();
    }
    return exitCode;
}
