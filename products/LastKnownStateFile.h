#pragma once

#include "ProductRecords.h"

#include <map>

// "lastKnownState.json": per product id, the status, completion and the folders that held its first
// preset and sample file when the previous run ended.
namespace product
{
// Anything but a JSON array gives no states; a later element with an id replaces an earlier one.
std::map<int, LastKnownState> parseLastKnownStates (const juce::String& text);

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
};

// The file's text: a multi-line JSON array, members "id", "status", "completion" and, when known,
// "presetFolder" and "sampleFolder"; "downloading" true for a download under way; "brokenFiles", when
// there are any, the stored paths of the files a deep check found wrong; "deleting" true, with
// "madeFolders" (full paths), for a cancelled download deleting what it wrote.
juce::String formatLastKnownStates (const std::vector<RememberedProduct>& products);
} // namespace product
