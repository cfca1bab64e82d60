#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace Tavro
{
// Keeps libcurl's process-wide initialisation alive while any HTTP object holds a reference.
// Its lock also serialises the creation of handles.
class CurlManager
{
public:
    CurlManager();
    ~CurlManager();

    juce::CriticalSection& getLock() noexcept { return lock; }

private:
    juce::CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurlManager)
};

// The one live holder, created on demand; libcurl is cleaned up when the last reference goes.
std::shared_ptr<CurlManager> getSharedCurlManager();

// "curl " + libcurl's version text without "-DEV", for the start-up log.
juce::String getCurlVersionString();
} // namespace Tavro
