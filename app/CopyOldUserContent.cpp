#include <app/CopyOldUserContent.h>

#include <core/Constants.h>
#include <core/Logging.h>
#include <products/MergeSubfolders.h>

void copyOldUserContent (const juce::File& folder)
{
    // No window shows yet: the log tells what was not copied.
    std::vector<product::LeftFile> left;
    product::mergeSubfolders (folder, 32, &left);

    if (! left.empty())
        Tavro::Logging::logMessage (product::describeMergeLeft (folder, left), Tavro::LogLevel::warning);
}

void copyOldUserContent()
{
    copyOldUserContent (dataFolder.get());
}
