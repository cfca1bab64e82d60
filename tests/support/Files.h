#pragma once

#include <juce_core/juce_core.h>

#include <sys/stat.h>

namespace tavrotest
{
/** The permission bits of the path itself (a link is not followed), or -1 when nothing is there. */
inline int modeOf (const juce::File& f)
{
    struct stat st {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &st) == 0 ? (int) (st.st_mode & 07777) : -1;
}
} // namespace tavrotest
