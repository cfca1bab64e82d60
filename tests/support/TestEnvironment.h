#pragma once

#include <functional>
#include <string>

// What the test main set up for this process.
namespace tavrotest
{
std::string homeFolder();   // this case's private HOME
std::string signalFolder(); // this case's folder of system-wide signals (mode 1777), beside its HOME
std::string fixtureDir();   // the ctest fixtures' folder (service/, display/)
std::string displayDir();   // this process's display in the display fixture (display/<TAVRO_TEST_DISPLAY>)
std::string sourceDir();
std::string binaryDir();

// A process-wide seam of code the test main does not link (the application's) goes back to its default
// at the end of every case, as the libraries' seams do. Call from a static initialiser:
//     [[maybe_unused]] const bool reset = tavrotest::resetAfterEveryCase ([] { ... });
bool resetAfterEveryCase (std::function<void()> reset);
} // namespace tavrotest
