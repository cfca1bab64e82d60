/*
 * Starts the fake-plugin tool as a child process and judges what it has seen from the lines of its
 * record file. While a plug-in that answers without delay runs, its family sits in a list shared
 * under answeringLock by every FakePlugin and by the hook given to the program's answer wait. That
 * hook returns 20000 ms for a family in the list and 0 for any other. stop, also run by the
 * destructor, takes the family out before ending the process.
 */
#include "support/FakePlugin.h"

#include <core/platform/Broadcast.h>

#include "support/MessageLoop.h"
#include "support/Process.h"

#include <products/PluginQuestion.h>

#include <mutex>

#include <sys/wait.h>

namespace tavrotest
{
namespace
{
// Families whose fake plug-in answers at once: their questions in this process wait long enough for an
// answer from a busy machine. The others keep the program's own wait.
std::mutex answeringLock;
juce::StringArray answeringFamilies;

void setAnswering (const juce::String& family, bool answering)
{
    bool any = false;
    {
        const std::lock_guard<std::mutex> l (answeringLock);

        // Duplicates are kept, so two plug-ins of one family each add and remove one entry, and
        // the first to stop leaves the other's wait in place; a name not found gives index -1,
        // which remove ignores.
        if (answering)
            answeringFamilies.add (family.toLowerCase());
        else
            answeringFamilies.remove (answeringFamilies.indexOf (family.toLowerCase()));

        // Read under the lock, so the choice below matches the list as this call left it.
        any = ! answeringFamilies.isEmpty();
    }

    // Outside the lock: the program calls the function under a lock of its own.
    if (! any)
        product::testing::setAnswerWaitForTesting ({});
    else
        product::testing::setAnswerWaitForTesting ([] (const juce::String& asked)
        {
            const std::lock_guard<std::mutex> l (answeringLock);
            // Both sides are lowercased, so "Pellar" and "pellar" match.
            return answeringFamilies.contains (asked.toLowerCase()) ? 20000 : 0;
        });
}
} // namespace

FakePlugin::FakePlugin (const juce::String& family, const juce::File& signalFolder, const juce::File& recordFile)
    : FakePlugin (family, signalFolder, recordFile, Options {})
{
}

FakePlugin::FakePlugin (const juce::String& family, const juce::File& signalFolder, const juce::File& recordFile, Options options)
    : record (recordFile)
{
    const auto program = juce::String (TAVRO_BINARY_DIR) + "/tools/fake-plugin/fake-plugin";
    pid = startProcess ({ program.toStdString(), "--family", family.toStdString(),
                          "--record", recordFile.getFullPathName().toStdString(),
                          "--signal-folder", signalFolder.getFullPathName().toStdString(),
                          "--lifetime-ms", std::to_string (options.lifetimeMs),
                          "--answer-delay-ms", std::to_string (options.answerDelayMs) },
                        currentEnvironment());

    // Only a started, undelayed plug-in registers; answeringFamily remembers this so stop undoes
    // it exactly once.
    if (pid > 0 && options.answerDelayMs == 0)
    {
        answeringFamily = family;
        setAnswering (family, true);
    }
}

bool FakePlugin::waitUntilReady (int timeoutMs) const
{
    // A process that did not start gives false at once, without waiting.
    return isRunning() && pumpUntil ([this] { return count ("ready") > 0; }, timeoutMs);
}

juce::StringArray FakePlugin::lines() const
{
    juce::StringArray l;
    l.addLines (record.loadFileAsString());
    return l;
}

int FakePlugin::count (const juce::String& line) const
{
    int n = 0;

    for (const auto& l : lines())
        n += l == line ? 1 : 0;

    return n;
}

// With lines posted, quiet, posted, quiet and callbacks 2, the first quiet comes at posted 1 and
// is skipped, and the second, at posted 2, gives true; with 0, any quiet does.
bool FakePlugin::sawEndOf (const juce::String& name, int callbacks) const
{
    int posted = 0;

    for (const auto& l : lines())
    {
        if (l == "posted " + name)
            ++posted;
        else if (l == "quiet " + name && posted >= callbacks)
            return true;
    }

    return false;
}

bool FakePlugin::isDoneWithQuestions() const
{
    juce::String lastLook;

    for (const auto& l : lines())
        if (l == "posted ask_is_running" || l == "quiet ask_is_running")
            lastLook = l;

    return lastLook == "quiet ask_is_running"
        && ! Tavro::platform::testing::readBroadcastStateForTesting ("com.tavro.pellar.is_running_yes").raised;
}

int FakePlugin::stop()
{
    if (answeringFamily.isNotEmpty())
    {
        setAnswering (answeringFamily, false);
        answeringFamily.clear();
    }

    if (pid > 0)
    {
        const int status = stopProcess (pid);
        // A child ended by SIGTERM (15) gives 143.
        exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }

    return exitStatus;
}
} // namespace tavrotest
