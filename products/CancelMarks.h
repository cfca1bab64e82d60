#pragma once

#include <juce_core/juce_core.h>

#include <map>

// "cancelledProducts.json": the downloads the user cancelled, a decision that stays made until the user
// asks for the product again. The file is the cancel's own, apart from the state file, so that the
// click's path writes a few bytes and one sync before anything the cancel lets happen.
namespace product
{
struct CancelMark
{
    bool firstInstall = false;      // nothing of it was installed: what its paths hold now is the user's
    bool deleting = false;          // its download deletes what it wrote, not finished yet
    juce::StringArray madeFolders;  // with deleting: the folders that download made (full paths)
};

using CancelMarks = std::map<int, CancelMark>;

// The file's text: a JSON array of {"id", "firstInstall"} entries, with "deleting" true and
// "madeFolders" while a deletion is to be finished.
juce::String formatCancelMarks (const CancelMarks& marks);

// The marks of a text; none and a problem when it is not such an array. An entry without an integer id
// is told in the problem and skipped.
CancelMarks parseCancelMarks (const juce::String& text, juce::String& problem);

// What became of the file when it was read.
enum class CancelMarksFile { read, missing, unreadable };

// The marks the file holds, read through the stored-file reader (a link there is refused); a file that
// cannot be read (an empty one too) is kept aside and logged, and gives none; one with entries that
// cannot be read gives the others. A missing file gives none.
CancelMarks readCancelMarks (const juce::File& file, CancelMarksFile* found = nullptr);

// Written whole to a temporary in the same folder, synced and renamed over the file.
bool writeCancelMarks (const juce::File& file, const CancelMarks& marks);
} // namespace product
