#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <sys/types.h>

namespace Tavro::platform
{
// Result codes of an elevated run.
enum ElevationResult
{
    elevationDone = 0,       // the program ran and exited with 0
    elevationFailed = 1,     // it ran and exited with anything else, or was ended by a signal
    elevationRefused = 2,    // the user dismissed the authentication dialog (pkexec's 126)
    elevationNotStarted = 3  // pkexec is missing or could not run the program (its 127)
};

// Runs the program with the arguments (an argument vector, never a shell line) with administrator
// rights and waits for it, however long that takes: through pkexec, or directly when this process
// already runs as root.
int runElevated (const juce::File& program, const juce::StringArray& arguments);

// The code for pkexec's wait status; spawned is false when pkexec itself could not be started.
int elevationResultFromPkexec (bool spawned, int waitStatus);

// This very program, as an absolute path (what pkexec needs).
juce::File getOwnExecutable();

// A new folder of mode 0700 owned by us, for files handed to the elevated side: under the runtime folder
// when that is ours and private, else under the temporary folder. File() when none could be made.
juce::File createPrivateFolder (const juce::String& prefix);

// The user on whose behalf an elevated helper acts: the caller that pkexec names, else ourselves.
uid_t getRequestingUid();

namespace testing
{
// Replaces the real elevation (pkexec or the direct run as root) with a script; an empty function
// restores it. The script gets what pkexec would run and returns a result code.
using Elevator = std::function<int (const juce::File& program, const juce::StringArray& arguments)>;
void setElevatorForTesting (Elevator elevator);
} // namespace testing
} // namespace Tavro::platform
