#pragma once

#include "ProductRecords.h"

#include <core/StoredFile.h>

#include <map>

// "lastKnownState.json": per product id, the status, completion and the folders that held its first
// preset and sample file when the previous run ended.
namespace product
{
struct ParsedStates
{
    std::map<int, LastKnownState> states;
    juce::String problem;           // why the text as a whole cannot be read; no states then
    juce::StringArray refused;      // why single entries cannot be read ("entry 3: ..."); the others count
};

// Each entry is read on its own: one that is no object with an integer "id", whose members have the
// wrong types, or whose text the parser refuses (a "\u0000" in a string, say) costs only its own
// product's state. A later entry with an id replaces an earlier one. Anything but a JSON array of
// entries gives no states and a problem.
ParsedStates parseLastKnownStateText (const juce::String& text);

// The states alone.
std::map<int, LastKnownState> parseLastKnownStates (const juce::String& text);

// The states the file holds. A file that cannot be read at all is kept aside and logged
// (Tavro::keepStoredFileAside), as is a link whose target does not read as exactly what the program
// writes there; one with entries that cannot be read keeps a copy of itself aside (a link goes aside
// itself), logs each, and gives the states of the others. A missing file gives none.
std::map<int, LastKnownState> readLastKnownStates (const juce::File& file);

// How the file is written: through a link only to a file that the start read as exactly what the
// program writes there (Tavro::ownJsonCheck), kept by a user in a folder of their own.
Tavro::StoredWrite lastKnownStateWrite();

struct RememberedProduct
{
    int id = 0;
    int status = 0;
    double completion = 0.0;
    juce::File presetFolder;    // the empty file when none was found
    juce::File sampleFolder;
    bool downloading = false;   // written only while the program runs, never at a clean exit
    std::set<std::string> brokenFiles;
    bool deleting = false;      // a cancelled download deletes what it wrote; written only while running
    juce::StringArray madeFolders;
    bool cancelled = false;     // the user's cancel stands, as its mark says
    bool cancelledFirstInstall = false;
};

// The file's text: a multi-line JSON array, members "id", "status", "completion" and, when known,
// "presetFolder" and "sampleFolder"; "downloading" true for a download under way; "brokenFiles", when
// there are any, the stored paths of the files a deep check found wrong; "deleting" true, with
// "madeFolders" (full paths), for a cancelled download deleting what it wrote; "cancelled" true, with
// "firstInstall" true for a first install, while the user's cancel stands.
juce::String formatLastKnownStates (const std::vector<RememberedProduct>& products);
} // namespace product
