#pragma once

#include <juce_graphics/juce_graphics.h>

#include <map>
#include <optional>
#include <vector>

// What the settings page decides, as pure functions: which folder a choice becomes, whether a family's
// library may go to a place, and how a drive's bar is divided. The components only apply the results.
namespace SettingsRules
{
//==============================================================================
// Folder names

// A chosen user folder whose name says "User Content" (any case) is used as it is; any other gets the
// sub-folder "Tavro User Content".
juce::File userFolderFromChoice (const juce::File& chosen);

// A chosen library folder whose name holds the family key (any case) is used as it is; any other gets
// the sub-folder family + " library".
juce::File libraryFolderFromChoice (const juce::File& chosen, const juce::String& family);

// True when the folder is the other or lies inside it (exact comparison: file names are case-sensitive).
bool isSameOrInside (const juce::File& folder, const juce::File& other);

//==============================================================================
// Places a library must not go

struct Places
{
    juce::File home, dataFolder, desktop;
    juce::Array<juce::File> userFolders;     // the XDG user folders (documents, music, pictures ...)
    juce::Array<juce::File> temporaryFolders;
    juce::Array<juce::File> systemFolders;   // refused with everything inside them
    juce::Array<juce::File> mountAreas;      // allowed inside only on or below a listed drive
    juce::Array<juce::File> driveRoots;      // the listed drives' roots
};

// The places of this machine and user.
Places currentPlaces();

// True when a library must not be placed at the folder.
bool isUnsuitablePlace (const juce::File& folder, const Places& places);

//==============================================================================
// The checks before a family's library changes

struct LibraryChange
{
    juce::String family;
    juce::File current;            // the library folder in use
    bool currentExists = false;
    bool move = false;             // the user asked to move the content
    juce::File destination;
    bool sameDrive = false;        // the device ids of current and destination are equal
    juce::int64 destinationFreeBytes = 0;
    juce::int64 contentBytes = 0;  // everything below current; counted only when needed
};

enum class LibraryAction
{
    refuse,    // message holds the text to show
    nothing,   // end silently
    move,      // move the content, then point the family at the destination
    pointAt    // only point the family at the destination
};

struct LibraryDecision
{
    LibraryAction action = LibraryAction::nothing;
    juce::String message;
};

// True when a move would be attempted, so the caller counts the content's size first (off the message thread).
bool wantsContentMove (const LibraryChange& change);

// The checks in their order; writable answers the write test of the destination.
LibraryDecision decideLibraryChange (const LibraryChange& change, const Places& places, bool destinationWritable);

//==============================================================================
// Drives

struct DriveEntry
{
    juce::File root;
    juce::String label;
    juce::uint64 id = 0;
    juce::int64 freeBytes = 0;
};

// label + " (" + root + ") - " + free size + " free".
juce::String driveEntryText (const DriveEntry& drive);

// The entry to preselect: the last whose root holds the folder, else the first.
int preselectedDrive (const std::vector<DriveEntry>& drives, const juce::File& folder);

// "1.5 GB": base 1000, one decimal, a trailing ".0" dropped.
juce::String sizeText (juce::int64 bytes);

//==============================================================================
// The disk-space bar

// The colour of the family at this place among a bar's families (key order): the base green with its
// hue turned so that the first six places are at least a sixth of a turn apart (a hue taken from the
// first letter made "TORVANE" and "VINTREL" near twins).
juce::Colour familyColour (int place);

struct BarSegment
{
    enum class Kind { family, other, free } kind;
    juce::String name;
    juce::Colour colour;
    float x = 0, width = 0;
};

struct BarLayout
{
    bool unknown = false;          // the drive's size read 0: an empty bar that says so
    std::vector<BarSegment> segments;
    juce::String freeText;         // drawn in the free part
    juce::int64 otherBytes = 0;    // clamped at 0
};

BarLayout layoutBar (juce::int64 totalBytes, juce::int64 freeBytes,
                     const std::map<juce::String, juce::int64>& familySizes, float x, float width);

juce::String barTooltip (juce::int64 totalBytes, juce::int64 freeBytes,
                         const std::map<juce::String, juce::int64>& familySizes);

//==============================================================================
// A family row's state line

struct RowState
{
    juce::String text;
    juce::Colour colour;
};

// What the settings page's worker found of a library folder.
struct FolderFacts
{
    bool exists = false;
    bool writable = false;   // it passed the library write check
};

RowState familyRowState (const juce::File& folder, const FolderFacts& facts);

// Before the worker has answered: what the library check (on a worker of its own, bounded) found. A
// folder being checked says so; one that did not answer or is on no present drive is not available.
enum class LibraryCheck { checking, available, unavailable };
RowState familyRowState (const juce::File& folder, LibraryCheck check);
} // namespace SettingsRules
