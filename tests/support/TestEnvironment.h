#pragma once

#include <string>

// What the test main set up for this process.
namespace tavrotest
{
std::string homeFolder();   // this process's private HOME
std::string signalFolder(); // this case's folder of system-wide signals (mode 1777), beside its HOME
std::string fixtureDir();   // the ctest fixtures' folder (service/, display/)
std::string displayDir();   // this process's display in the display fixture (display/<TAVRO_TEST_DISPLAY>)
std::string sourceDir();
std::string binaryDir();
} // namespace tavrotest
