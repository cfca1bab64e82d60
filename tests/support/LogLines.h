#pragma once

#include <core/Logging.h>

#include <cstdlib>
#include <initializer_list>
#include <iostream>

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

/** The end of a child program whose parent reads its log: prints every log line and ends at once, as
    the application does when work is left running. */
[[noreturn]] inline void printLogAndEnd()
{
    for (const auto& entry : Tavro::Logging::getInstance()->getEntries())
        std::cout << entry.text << "\n";

    std::cout.flush();
    std::_Exit (0);
}
} // namespace tavrotest
