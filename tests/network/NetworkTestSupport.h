#pragma once

// Small helpers shared by the HTTP layer's tests.
#include <core/Logging.h>

#include "support/TestService.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/CurlCallbacks.h"

namespace nettest
{
// The logger is deleted at the end of the run, as the application does, so that JUCE's leak
// detector stays quiet in tests that have no JUCE shutdown of their own.
struct DeleteLoggerAtExit : ::testing::Environment
{
    void TearDown() override { Tavro::Logging::deleteInstance(); }
};
inline ::testing::Environment* const deleteLoggerAtExit = ::testing::AddGlobalTestEnvironment (new DeleteLoggerAtExit);

// Log lines written after a mark, so that each test looks only at its own lines.
class LogWatch
{
public:
    LogWatch() : start (count()) {}

    juce::StringArray errors() const { return lines (Tavro::LogLevel::error); }

    juce::StringArray lines (Tavro::LogLevel level) const
    {
        juce::StringArray result;
        const auto all = Tavro::Logging::getInstance()->getEntries();
        for (int i = start; i < all.size(); ++i)
            if (all[i].level == level)
                result.add (all[i].text);
        return result;
    }

    juce::StringArray all() const
    {
        juce::StringArray result;
        const auto entries = Tavro::Logging::getInstance()->getEntries();
        for (int i = start; i < entries.size(); ++i)
            result.add (entries[i].text);
        return result;
    }

private:
    static int count() { return Tavro::Logging::getInstance()->getEntries().size(); }
    int start;
};

using tavrotest::appendBody;
using tavrotest::collectHeaderLines;

inline juce::String testUrl (const tavrotest::TestService& service, const juce::String& path)
{
    return service.baseUrl() + "/_test/" + path;
}

// An address on the emulator's plain-HTTP port with the same tenant path.
inline juce::String plainHttpUrl (const tavrotest::TestService& service, const juce::String& path)
{
    return "http://127.0.0.1:" + juce::String (service.plainHttpPort()) + "/t/" + service.tenant() + "/_test/" + path;
}

// The same path on the emulator's port whose certificate nothing trusts.
inline juce::String untrustedUrl (const tavrotest::TestService& service, const juce::String& path)
{
    return "https://127.0.0.1:" + juce::String (service.untrustedPort()) + "/t/" + service.tenant() + "/_test/" + path;
}

// A loopback port with nothing listening (bound, then closed).
inline int closedPort()
{
    juce::StreamingSocket socket;
    if (! socket.createListener (0, "127.0.0.1"))
        return 1;
    const auto port = socket.getBoundPort();
    socket.close();
    return port;
}
// A fault rule for the test routes whose path matches `pathPattern`: the answer carries `names` more
// header lines, "m0" to "m<names - 1>", each with the value valueOf gives for its number.
inline juce::var manyHeadersRule (const juce::String& pathPattern, int names, const std::function<juce::var (int)>& valueOf)
{
    auto* headers = new juce::DynamicObject();
    auto* rule = new juce::DynamicObject();
    const juce::var ruleVar (rule);
    rule->setProperty ("route", "test");
    rule->setProperty ("path", pathPattern);
    rule->setProperty ("headers", juce::var (headers));

    for (int i = 0; i < names; ++i)
        headers->setProperty ("m" + juce::String (i), valueOf (i));

    return ruleVar;
}
} // namespace nettest
