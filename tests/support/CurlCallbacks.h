#pragma once

// libcurl callbacks of the test code that speaks to the emulator with raw libcurl. The body goes into a
// std::string; the header lines ("name: value") of the final response into a std::vector<std::string>, those
// of an interim response ("100 Continue") being dropped when the next status line comes.
#include <cstddef>
#include <string>
#include <vector>

namespace tavrotest
{
inline size_t appendBody (char* data, size_t size, size_t count, void* body)
{
    static_cast<std::string*> (body)->append (data, size * count);
    return size * count;
}

inline size_t collectHeaderLines (char* data, size_t size, size_t count, void* lines)
{
    auto& collected = *static_cast<std::vector<std::string>*> (lines);
    std::string line (data, size * count);
    while (! line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    if (line.rfind ("HTTP/", 0) == 0)
        collected.clear();
    else if (! line.empty())
        collected.push_back (line);
    return size * count;
}
} // namespace tavrotest
