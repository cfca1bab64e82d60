#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

// A family's plug-in as a second process (tools/fake-plugin): it answers its family's is-running question
// and writes what it hears to a record file, one line per event ("ready", "ask", "answered",
// "new_content", and from its listeners' threads "posted <name>" and "quiet <name>"). While one that
// answers at once runs, this process's questions for its family wait up to 20 s for the answer, so that a
// busy machine cannot make it look stopped; a late one keeps the program's wait.
namespace tavrotest
{
class FakePlugin
{
public:
    struct Options
    {
        int answerDelayMs = 0;
        int lifetimeMs = 240000;
    };

    FakePlugin (const juce::String& family, const juce::File& signalFolder, const juce::File& recordFile);
    FakePlugin (const juce::String& family, const juce::File& signalFolder, const juce::File& recordFile, Options options);
    ~FakePlugin() { stop(); }

    FakePlugin (const FakePlugin&) = delete;
    FakePlugin& operator= (const FakePlugin&) = delete;

    bool isRunning() const { return pid > 0; }

    /** Waits until it has written "ready": its listeners are in place. */
    bool waitUntilReady (int timeoutMs = 30000) const;

    /** How many record lines are exactly this one. */
    int count (const juce::String& line) const;

    /** Whether the listener of the name ("ask_is_running", "new_content") has seen the pulse of its n-th
        callback end: a "quiet" look recorded after the n-th "posted" (after none, for 0). */
    bool sawEndOf (const juce::String& name, int callbacks) const;

    /** Whether it is done with the is-running questions it heard: it looked again after the last one (it
        rests a moment after each) and the pulse of its answer has ended (one still up would absorb the
        next answer). Read in the signal folder this process uses, which must be the plug-in's. */
    bool isDoneWithQuestions() const;

    /** Ends it with SIGTERM; its exit status, 0 when it ended on the request. */
    int stop();


private:
    juce::StringArray lines() const;

    juce::File record;
    juce::String answeringFamily; // set while its family's questions wait long for its answer
    pid_t pid = -1;
    int exitStatus = -1;
};
} // namespace tavrotest
