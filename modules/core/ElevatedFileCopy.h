#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <utility>

// A batch of file operations (moves, folders to create, paths to delete) tried with the user's own
// rights first. Whatever failed is written to an operations file in a private folder and carried out by
// this program's elevated helper ("--elevatedfilecopy"), started through pkexec, or directly when the
// program already runs as root. Nothing here is ever handed to a shell.
class ElevatedFileCopy
{
public:
    enum Result
    {
        done = 0,        // every operation succeeded directly, or the elevated helper finished them
        failed = 1,      // the helper reported a failure (a move failed, or it refused the file)
        refused = 2,     // the user refused the elevation
        couldNotStart = 3 // the elevated helper could not be started
    };

    using Move = std::pair<juce::File, juce::File>; // source, target

    ElevatedFileCopy() = default;

    void moveFile (const juce::File& source, const juce::File& target);
    void createFolder (const juce::File& folder);
    void deleteFile (const juce::File& fileOrFolder);

    // Deletions, then folders, then moves, each list in its order; whatever failed runs elevated.
    // Blocks until the elevated helper has ended. The lists are left as they are.
    int execute (bool elevateSelf);

    // Writes the operations file for what failed into a new private folder and returns it; File() when
    // it could not be written. Deletions of paths that are gone by now are left out; the parent folders
    // that failed moves need are added to the folders to create, each once.
    juce::File writeBatchFile (const juce::Array<juce::File>& failedDeletions,
                               const juce::Array<juce::File>& failedFolders,
                               const juce::Array<Move>& failedMoves);

    // Runs the elevated helper on the operations file and waits for it; returns a Result. Both forms
    // run this program's own helper: there is no command interpreter to hand the file to.
    int runElevated (const juce::File& batchFile, bool elevateSelf);

    // The entry point of the elevated helper, for the very start of the program. False when the command
    // line does not hold "--elevatedfilecopy"; otherwise the operations file named after it (quoted when
    // it holds blanks) is carried out, exitCode set to 0 or 1, and the program should end with it.
    static bool processCommandLine (const juce::String& commandLine, int& exitCode);

    // The same for a running application object: its return value is set and it is asked to quit.
    static bool processCommandLine (const juce::String& commandLine);

    // The elevated side: checks the operations file (a private folder and file owned by the requesting
    // user, our format, absolute paths without "..") and carries it out. Every path is walked from "/"
    // by handle and a link met on the way fails that operation, touching nothing; trees are deleted by
    // handle without following links. What it creates, copies or moves is given to the requesting user
    // (folders 0755). 0 when every move succeeded; 1 when a move failed (the later ones are left
    // undone) or the file is missing or refused.
    static int runBatchFile (const juce::File& operationsFile);

    // Test seam: runs before each operation of runBatchFile with its index (deletions, then folders,
    // then moves); an empty function removes it.
    static void setBetweenOperationsHookForTesting (std::function<void (int index)> hook);

    juce::Array<Move> moves;
    juce::Array<juce::File> foldersToCreate;
    juce::Array<juce::File> pathsToDelete;

private:
    JUCE_DECLARE_NON_COPYABLE (ElevatedFileCopy)
};
