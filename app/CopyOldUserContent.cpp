#include <app/CopyOldUserContent.h>

#include <core/Constants.h>
#include <core/SafeFiles.h>

void copyOldUserContent (const juce::File& folder)
{
    Tavro::mergeSubfolders (folder, 32);
}

void copyOldUserContent()
{
    copyOldUserContent (dataFolder.get());
}
