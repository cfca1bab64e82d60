#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <vector>

// The pieces of the user-folder moves that need no manager.
namespace product
{
// The first name beside the file that nothing takes yet (a link counts, even a dangling one): "likes.csv"
// gives "likes(2).csv", then "likes(3).csv"; a name that already ends in a number in brackets counts on
// from it.
juce::File freeNumberedSibling (const juce::File& file);
std::string freeNumberedSibling (const std::string& path);   // the same for a path of bytes

// Both are regular files of the same size holding the same bytes, read in chunks.
bool holdSameBytes (const juce::File& a, const juce::File& b);
bool holdSameBytes (const std::string& a, const std::string& b);

// Removes the folder and each folder below it that is empty once the desktop's index files
// (".DS_Store", "thumbs.db") are gone; folders that still hold anything stay, and nothing above the folder
// is touched. Links are not followed.
void removeEmptyFolders (const juce::File& folder);

// A file a move left where it was, and why, for the user.
struct LeftFile
{
    std::string path;   // bytes
    juce::String why;
};

// Moves every file (and link) below the old folder to the same place below the new one. A file that is
// there already with the same bytes only loses its old copy; one with other bytes arrives as
// "name(2).ext" beside it. A folder that cannot be read, a pipe, socket or device, and a file that cannot
// move stay where they are, and the rest moves on; each goes to left. Then the old family folder is
// tidied, and only that folder. shouldStop, when set, is asked before each file. Returns how many files
// stay behind; moved counts the files that moved.
int moveUserFiles (const juce::File& oldFolder, const juce::File& newFolder, const std::function<bool()>& shouldStop,
                   std::vector<LeftFile>* left = nullptr, int* moved = nullptr);

// The one message naming the files a user-folder move left, escaped.
juce::String describeLeftFiles (const juce::String& newFolder, const std::vector<LeftFile>& left);

// The heading, then the first of the files, each escaped with why it was left.
juce::String listLeftFiles (const juce::String& heading, const std::vector<LeftFile>& left);
} // namespace product
