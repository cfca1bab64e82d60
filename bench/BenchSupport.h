#pragma once

#include <fstream>
#include <string>

namespace bench
{
// The process's peak resident memory (VmHWM) in KiB, or -1 when it cannot be read.
inline long long peakMemoryKb()
{
    std::ifstream status ("/proc/self/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind ("VmHWM:", 0) == 0)
            return std::stoll (line.substr (6));

    return -1;
}
} // namespace bench
