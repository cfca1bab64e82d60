#pragma once

#include <juce_core/juce_core.h>

// Stand-ins until product management's folder work lands.
juce::int64 getFolderSize (const juce::File& folder);
