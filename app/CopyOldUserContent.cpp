#include <app/CopyOldUserContent.h>

#include <core/Constants.h>
#include <products/MergeSubfolders.h>

void copyOldUserContent (const juce::File& folder)
{
    product::mergeSubfolders (folder, 32);
}

void copyOldUserContent()
{
    copyOldUserContent (dataFolder.get());
}
