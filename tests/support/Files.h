#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <sys/stat.h>

namespace tavrotest
{
/** The permission bits of the path itself (a link is not followed), or -1 when nothing is there. */
inline int modeOf (const juce::File& f)
{
    struct stat st {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &st) == 0 ? (int) (st.st_mode & 07777) : -1;
}

/** The whole content of a file as bytes; empty when it cannot be read. */
inline std::string bytesOf (const juce::File& f)
{
    juce::MemoryBlock block;
    return f.loadFileAsData (block) && ! block.isEmpty() ? std::string ((const char*) block.getData(), block.getSize()) : std::string();
}

/** A row of a table of stored files that cannot be read: what it is, its bytes, and the reason the log
    gives for it (the start of the reason; empty where any reason will do). */
struct UnreadableStoredBytes
{
    std::string name;
    std::string bytes;
    const char* why;
};

/** The dated copies an unreadable stored file was kept as beside its path ("<name>.<time>.bad"), by name. */
inline juce::Array<juce::File> keptAsideOf (const juce::File& f)
{
    auto found = f.getParentDirectory().findChildFiles (juce::File::findFiles, false, f.getFileName() + ".*.bad",
                                                        juce::File::FollowSymlinks::no);
    found.sort();
    return found;
}
} // namespace tavrotest
