// Signing out: the session is forgotten here at once, whatever the service answers or whether it answers.
#include <Network/ServerLogin.h>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "support/MessageLoop.h"
#include "support/TestEnvironment.h"
#include "support/TestService.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
using Tavro::DownloadManager;
using Tavro::ServerLogin;

// Answers of the service may take long on a loaded machine.
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 60000)
{
    return tavrotest::pumpUntil (condition, timeoutMs);
}

// A loopback address where nothing listens.
juce::String unreachableAddress()
{
    const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);
    ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address));
    ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length);
    ::close (fd);
    return "https://127.0.0.1:" + juce::String (ntohs (address.sin_port));
}

class SignOutTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (service.isValid()) << service.error();
        static int counter = 0;
        folder = juce::File (juce::String (tavrotest::homeFolder())).getChildFile (".config/Tavro/pellar-" + juce::String (++counter));

        // Signed in, with a persistent cookie on disk.
        ServerLogin session (folder, "pellar", service.baseUrl());
        bool done = false, ok = false;
        session.loginWithCredentials (service.email(), service.password(), [&] (DownloadManager::DownloadResult r)
        {
            ok = r.ok;
            done = true;
        });
        ASSERT_TRUE (pumpUntil ([&] { return done; }));
        ASSERT_TRUE (ok && session.getErrorText().empty()) << session.getErrorText();
        ASSERT_TRUE (cookiesFile().existsAsFile());
    }

    juce::File cookiesFile() const { return folder.getChildFile ("cookies_pellar.json"); }

    // What the next start of the program would do.
    int nextStartSignsInWithCookies()
    {
        ServerLogin nextStart (folder, "pellar", service.baseUrl());
        return nextStart.loginWithCookies ([] (auto) {});
    }

    int logoutRequests() { return service.requests ("logout").size(); }

    juce::ScopedJuceInitialiser_GUI juce;
    tavrotest::TestService service;
    juce::File folder;
};
} // namespace

TEST_F (SignOutTest, SigningOutForgetsTheSessionAtOnceAndTellsTheService)
{
    ServerLogin session (folder, "pellar", service.baseUrl());
    ASSERT_TRUE (session.getCookieHeader().contains ("tavro_login="));

    session.logout();
    EXPECT_FALSE (cookiesFile().exists());
    EXPECT_TRUE (session.getCookieHeader().isEmpty());
    EXPECT_EQ (session.loginWithCookies ([] (auto) {}), -1);

    // The service hears of it with the cookies it is to forget, and sends back the user name alone.
    ASSERT_TRUE (pumpUntil ([&] { return ! folder.getChildFile ("credentials_pellar.json").loadFileAsString().contains ("firstname"); }));
    const auto request = service.requests ("logout").getLast();
    EXPECT_EQ (request["method"].toString(), "GET");
    EXPECT_TRUE (request["headers"]["cookie"].toString().contains ("tavro_login="));

    EXPECT_EQ (session.getUserName(), service.email().toStdString()) << "kept to fill in the sign-in panel";
    EXPECT_FALSE (cookiesFile().exists());
    EXPECT_EQ (nextStartSignsInWithCookies(), -1);
}

TEST_F (SignOutTest, AnUnreachableServiceStillLeavesTheUserSignedOut)
{
    ServerLogin session (folder, "pellar", unreachableAddress());
    ASSERT_TRUE (session.getCookieHeader().isNotEmpty());

    session.logout();
    EXPECT_FALSE (cookiesFile().exists());
    EXPECT_TRUE (session.getCookieHeader().isEmpty());

    ASSERT_TRUE (pumpUntil ([&] { return ! session.getErrorText().empty(); })) << "the failure comes back";
    EXPECT_FALSE (cookiesFile().exists());
    EXPECT_EQ (nextStartSignsInWithCookies(), -1);
}

TEST_F (SignOutTest, CookiesTheServiceSendsWithItsSignOutAnswerAreNotKept)
{
    ASSERT_GE (service.addFault (juce::String (
                   R"({"route":"logout","times":1,"json":{"status":"success","message":"Signed out"},
                       "headers":{"set-cookie":["tavro_login=still-here; expires=Wed, 21 Oct 2026 07:28:00 GMT; path=/"]}})")),
               0);

    ServerLogin session (folder, "pellar", service.baseUrl());
    session.logout();

    // The answer has been handled once the request is complete and the message loop has run after it.
    ASSERT_TRUE (pumpUntil ([&]
    {
        auto entries = service.requests ("logout");
        return ! entries.isEmpty() && (bool) entries.getLast()["completed"];
    }));
    tavrotest::pumpFor (1000);

    EXPECT_TRUE (session.getCookieHeader().isEmpty());
    EXPECT_FALSE (cookiesFile().exists());
    EXPECT_EQ (nextStartSignsInWithCookies(), -1);
}
