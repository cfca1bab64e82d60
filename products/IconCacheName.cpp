#include "IconCacheName.h"
#include "StoredPaths.h"

#include <limits>

namespace
{
struct IconName
{
    juce::String base, stamp, extension;
};

// Splits the last path segment into its base, its stamp (digits only, after the last "_") and its
// extension. A last "_" followed by anything but digits is part of the base: it names, it does not date.
IconName splitIconName (const juce::String& address)
{
    const auto name = address.fromLastOccurrenceOf ("/", false, false);
    const auto dot = name.lastIndexOfChar ('.');
    const auto underscore = name.lastIndexOfChar ('_');

    IconName parts;
    auto stem = name;

    if (dot > underscore)
    {
        stem = name.substring (0, dot);
        parts.extension = name.substring (dot);
    }

    const auto stampStart = stem.lastIndexOfChar ('_');
    const auto stamp = stampStart >= 0 ? stem.substring (stampStart + 1) : juce::String();

    if (stamp.isNotEmpty() && stamp.containsOnly ("0123456789"))
    {
        parts.base = stem.substring (0, stampStart);
        parts.stamp = stamp;
    }
    else
    {
        parts.base = stem;
    }

    return parts;
}
} // namespace

juce::String iconCacheFileName (const juce::String& address)
{
    const auto parts = splitIconName (address);
    const auto name = parts.base + parts.extension;
    return product::isSafeBareName (name) ? name : juce::String();
}

juce::int64 iconCacheStamp (const juce::String& address)
{
    const auto stamp = splitIconName (address).stamp;

    // More digits than any time needs: no stamp the cache could ever be as new as.
    if (stamp.length() > 18)
        return std::numeric_limits<juce::int64>::max();

    return stamp.getLargeIntValue();
}
