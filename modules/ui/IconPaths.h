#pragma once

#include <juce_graphics/juce_graphics.h>

// The program's vector icons, one per role, so that a view names the icon it draws. Views fit a path
// into their rectangle with its proportions kept.
struct IconSet
{
    juce::Path iconView;      // view switch: the "icon view" button
    juce::Path listView;      // view switch: the "list view" button
    juce::Path queue;         // the sidebar's download-queue button
    juce::Path logoMark;      // the logo mark at the top of the sidebar
    juce::Path wordMark;      // the word mark under the logo mark
    juce::Path squareButton;  // the square menu button of the plug-in header and the expansions header
    juce::Path magnifier;     // the search box
    juce::Path settings;      // the sidebar's settings button
    juce::Path download;      // the download button while it reads "Install" or "Update"
    juce::Path cross;         // the cancel buttons of the queue and expansions headers, the search box's clear button
    juce::Path latestVersion; // the download button while it reads "Latest Version"
};

extern const IconSet IconPaths;
