#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// The licensing information of the user menu: one "# " section per library the program links or
// contains, each with the licence text as that library's distribution ships it.
namespace LicensingText
{
struct Section
{
    const char* title;
    const char* fileName; // an embedded resource
};

// In the order shown.
const std::vector<Section>& getSections();

// The whole Markdown text, each licence text in a preformatted block; a section whose resource is missing
// says so.
juce::String build();
} // namespace LicensingText
