#pragma once

#include <core/Logging.h>

#include <initializer_list>

namespace tavrotest
{
/** How many log lines from the entry `from` on contain every one of the texts. */
inline int linesLoggedWith (int from, std::initializer_list<juce::String> texts)
{
    int found = 0;
    const auto entries = Tavro::Logging::getInstance()->getEntries();

    for (int i = from; i < entries.size(); ++i)
    {
        bool all = true;

        for (const auto& t : texts)
            all = all && entries[i].text.contains (t);

        found += all ? 1 : 0;
    }

    return found;
}
} // namespace tavrotest
