#pragma once

#include <juce_core/juce_core.h>

// Tests of the network, products and app areas talk to the content-service emulator that the ctest
// fixture "content_service" starts (scripts/service-fixture, tools/content-service). A TestService is
// one tenant of that emulator: its own account state, fixture data, fault rules and request log, so tests
// running in parallel never see each other. Constructing it points the program's service configuration
// at the tenant (content service = baseUrl(), account service = accountUrl(), manual = manualUrl(),
// CA = caFile()).
//
//   tavrotest::TestService service;                       // fixture "default": tiny files
//   ASSERT_TRUE (service.isValid()) << service.error();
//   service.addFault (R"({"route":"content","status":503,"times":2})");
//   ... run the code under test ...
//   for (auto& e : service.requests ("content"))          // what went over the wire
//       EXPECT_EQ (e["protocol"].toString(), "h2");
//
// Fault rules, log entries and fixture dumps are the emulator's JSON; tools/content-service/README.md
// lists every field.
namespace tavrotest
{
class TestService
{
public:
    struct Options
    {
        juce::String fixture = "default"; // a fixture of tools/content-service/fixtures
        juce::var inlineFixture;          // or a whole fixture description; used when not void
        double scale = 1.0;               // multiplies every generated file size
        bool configure = true;            // call Tavro::testing::setServiceConfigForTesting
    };

    TestService();
    explicit TestService (const Options& options);

    bool isValid() const { return error_.isEmpty(); }
    juce::String error() const { return error_; } // why the tenant could not be made

    juce::String tenant() const { return tenant_; }
    juce::String baseUrl() const { return base_; }      // https://127.0.0.1:PORT/t/<tenant>, no trailing "/"
    juce::String accountUrl() const { return base_ + "/account"; }
    juce::String manualUrl() const { return base_ + "/manual"; }
    juce::File caFile() const { return caFile_; }
    int port() const { return port_; }
    int plainHttpPort() const { return httpPort_; }     // plain HTTP/1.1, same routes (redirect-to-http tests)
    int untrustedPort() const { return untrustedPort_; } // HTTPS with a certificate nothing trusts

    juce::String email() const { return email_; }        // the tenant's demo account
    juce::String password() const { return password_; }

    // Adds a fault rule (a JSON object or its text); returns its id, or -1 when the emulator refused it.
    int addFault (const juce::var& rule);
    int addFault (const juce::String& ruleJson);
    int addFault (const char* ruleJson) { return addFault (juce::String (ruleJson)); }
    bool clearFaults();

    // The request log: {"entries": [...], "connections": [...], "next": n}; entries after sinceSeq.
    juce::var requestLog (int sinceSeq = 0) const;
    // Just the entries, optionally of one route ("login", "catalogue", "filelist", "content", ...).
    juce::Array<juce::var> requests (const juce::String& route = {}) const;
    bool clearLog();

    juce::var fixture() const; // products with their files (name, size, crc32c, mtime, url), families, lists
    juce::var uploads() const; // crash uploads received
    bool setUpdateOffer (bool offer, const juce::String& version = "3.2.0");
    bool expireSessions();     // every session and persistent cookie stops working

    // Any control request: path below <base>/_control ("" or "/faults", ...); the parsed answer, or void.
    juce::var control (const juce::String& method, const juce::String& path, const juce::var& body = {}) const;

private:
    juce::String error_, tenant_, base_, token_, email_, password_;
    juce::File caFile_;
    int port_ = 0, httpPort_ = -1, untrustedPort_ = -1;
};
} // namespace tavrotest
