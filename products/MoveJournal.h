#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The journal of a library move, kept in the private data folder ("moves/<family>.json") from before the
// move's first change to after its last. A move renames or copies each direct child of the source into
// the destination, which held none of those names when it began; so the disk and the journal together
// tell, after a crash, what the move renamed (only at the destination now), what it copied or was
// copying (in both places) and what it had not reached (only at the source).
namespace product
{
struct MoveJournal
{
    juce::String family;
    juce::File source, destination;
    bool createdDestination = false;     // the move made the destination folder
    std::vector<std::string> children;   // the source's direct children, all to be moved
    bool transferred = false;            // every child is at the destination, on the disk and checked

    static juce::File fileFor (const juce::String& family);
    // A journal that cannot be read is never acted on, nor overwritten by the next move: it is kept
    // aside (keepJournalAside) and what the user must be told about it goes to `unreadable`.
    static std::optional<MoveJournal> read (const juce::String& family, juce::StringArray* unreadable = nullptr);
    static std::vector<MoveJournal> readAll (juce::StringArray* unreadable = nullptr);

    // Atomically and synced: a journal that is not on the disk would not protect the step after it.
    bool save() const;
    void remove() const;
};

// A journal's JSON: none when the file is missing, not valid UTF-8, or no JSON.
std::optional<juce::var> readJournalFile (const juce::File& file);

// Moves a journal that cannot be read to a dated ".bad" sibling, as the registry keeps a damaged store,
// and logs it: the user still has it, and no later start takes it for done. For the user: the sentence
// that says where it is now.
juce::String keepJournalAside (const juce::File& file);

struct MoveRecovery
{
    enum class Outcome
    {
        finished,   // the destination holds the library, the setting names it, the source is gone
        rolledBack, // the source holds the library as before; what the move made is gone
        failed      // something could not be put right; the journal stays for the next try
    };

    Outcome outcome = Outcome::failed;
    juce::String message;  // for the user and the log
};

// Finishes a journalled move whose children were all transferred (storeSetting names the destination as
// the library folder; false when that failed), or rolls it back otherwise, and removes the journal when
// that succeeded.
MoveRecovery recoverMove (const MoveJournal& journal, const std::function<bool (const juce::File&)>& storeSetting);
} // namespace product
