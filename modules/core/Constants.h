#pragma once

#include <juce_core/juce_core.h>

// Values the whole program shares; none of them changes while the program runs.

// The program's folder under the user's application data ("Tavro/pellar"). It only names the folder;
// nothing creates it here. It is looked up from the user's home folder when used, so a process that
// sets its own HOME first (every test does) sees its own folder.
class DataFolder
{
public:
    juce::File get() const;
    operator juce::File() const { return get(); }

    juce::File getChildFile (juce::StringRef relativePath) const { return get().getChildFile (relativePath); }
    juce::String getFullPathName() const { return get().getFullPathName(); }
    bool exists() const { return get().exists(); }
    bool isDirectory() const { return get().isDirectory(); }
    juce::Result createDirectory() const { return get().createDirectory(); }

    // Any other juce::File call: dataFolder->getNumberOfChildFiles (...).
    struct Access
    {
        juce::File file;
        const juce::File* operator->() const { return &file; }
    };
    Access operator->() const { return { get() }; }
};

extern const DataFolder dataFolder;

// The content service's base address: scheme and host, no trailing "/"; request paths begin with "/".
// It names the service configuration's value, so a test that points the program at its own service
// before the first request is followed.
extern const juce::String& baseUrl;

// The application's version: the build's own (CMake's project version), so the window title, the log's
// creator line, the start-up line, the user agent and the service paths can never disagree.
extern const char* const applicationVersion;

// The platform segment of the product paths of the content service, which speaks Windows' names.
extern const juce::String platformName;
