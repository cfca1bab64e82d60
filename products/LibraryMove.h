#pragma once

#include "TreeSnapshot.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace product
{
// Moves every direct child of a library folder into a destination folder. Each child is renamed in one
// step; one on another file system is copied file by file (links as links) instead. Before anything is
// deleted the destination's copy is compared with the source's tree (entries, kinds, sizes), and only
// then may the source go. A failure or a stop undoes the work: renamed children are renamed back and
// what was copied is deleted, so the source is as it was.
class LibraryMove
{
public:
    enum class Outcome
    {
        moved,   // everything is at the destination and checked; the source still holds the copied children
        refused, // nothing was touched (see getError)
        failed,  // rolled back (see getError)
        stopped  // rolled back
    };

    struct Hooks
    {
        std::function<bool()> shouldStop;
        std::function<void (double fraction)> progress; // rising, at most 0.99 until the check passed
        std::function<void()> betweenEntries;          // tests only
        // Called with the children to move after the checks and before the first change; false stops
        // the move before anything was touched (the move could not be recorded).
        std::function<bool (const std::vector<std::string>& children)> beforeFirstChange;
    };

    // destinationWasCreated: the caller made the destination for this move, so a rollback removes it
    // again when it is empty.
    LibraryMove (juce::File sourceFolder, juce::File destinationFolder, bool destinationWasCreated);

    // Why a move from the source to the destination must not start, or the empty text: the destination is
    // the source, lies inside it, or holds it (the source's final deletion would take the library with
    // it), or one of the two names no folder.
    static juce::String refusalFor (const juce::File& source, const juce::File& destination);

    // The tree below the source, read before anything is made or touched: none when it cannot be read
    // whole (error then names the folder that could not be read) or when shouldStop said so.
    static std::optional<TreeSnapshot> readSource (const juce::File& source, const std::function<bool()>& shouldStop,
                                                   juce::String& error);

    Outcome transfer (const Hooks& hooks);

    // Undoes a transfer that was not made final (the setting could not be switched). Harmless twice.
    void rollBack();

    // After a checked transfer: deletes the source's copied children (links not followed) and then the
    // source folder when it is empty. False when something could not be deleted (it is logged).
    bool removeSource();

    const juce::String& getError() const { return error; }

private:
    bool copyEntry (const std::string& relative, const Hooks& hooks);
    bool copyFile (const std::string& relative, const Hooks& hooks);
    void addProgress (juce::int64 bytes, const Hooks& hooks);
    bool stopRequested (const Hooks& hooks) const { return hooks.shouldStop && hooks.shouldStop(); }

    juce::File source, destination;
    bool createdDestination;
    std::string sourcePath, destinationPath;
    std::vector<std::string> renamed, copied;
    juce::int64 totalBytes = 0, doneBytes = 0;
    double lastFraction = 0.0;
    bool stopped = false;
    juce::String error;
};
} // namespace product
