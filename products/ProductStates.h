#pragma once

// What a product is on disk and what is being done with it. Without JUCE, so that the views' models can
// compare through the names rather than the numbers the records store.
namespace product
{
enum Status : int
{
    unknown      = 0,
    notAvailable = 1,
    notInstalled = 2,
    installed    = 3,
    outdated     = 4,
    incompatible = 5
};

enum Activity : int
{
    idle         = 0,
    queued       = 1,
    downloading  = 2,
    verifying    = 3,
    uninstalling = 4
};

} // namespace product
