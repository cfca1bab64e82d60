/*
 * Creates one tenant on the content-service emulator for a test and wraps that tenant's control
 * interface. The constructor reads the fixture's service.json, posts the wanted fixture and scale
 * to /_control/tenants, and keeps the returned tenant, base URL and demo credentials. When asked,
 * it then points the program's service configuration at that tenant. Later helpers reach the
 * emulator through control(), which sends JSON through request() with the tenant's token and CA
 * file. A failure at any construction step leaves error_ set, so isValid() is false and control()
 * returns void without touching the network.
 */
#include "support/TestService.h"

#include "support/CurlCallbacks.h"
#include "support/TestEnvironment.h"

#include <Network/CurlManager.h>
#include <core/ServiceConfig.h>

#include <curl/curl.h>

#include <string>

namespace tavrotest
{
namespace
{
// Outcome of one HTTPS exchange: status stays 0 when no HTTP response arrived, and error is empty
// unless the transfer itself failed.
struct Reply
{
    long status = 0;
    std::string body;
    juce::String error;
};

// JSON text of a value. The framework writes a bell as "\a", which JSON lacks: it goes as "\u0007".
juce::String jsonText (const juce::var& value)
{
    const auto utf8 = juce::JSON::toString (value, true).toStdString();
    std::string out;
    out.reserve (utf8.size() + 16);

    // Every backslash of the framework's text starts a pair.
    for (size_t i = 0; i < utf8.size(); ++i)
    {
        // Each escape pair is copied whole and the index skips its second character, so an escaped
        // backslash followed by "a" is not read as a bell. A lone backslash at the very end is
        // copied as a single character.
        if (utf8[i] == '\\' && i + 1 < utf8.size())
        {
            out += utf8[i + 1] == 'a' ? "\\u0007" : utf8.substr (i, 2);
            ++i;
            continue;
        }

        out += utf8[i];
    }

    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

// The control interface is plain JSON over HTTPS, verified against the emulator's own CA.
Reply request (const juce::String& method, const juce::String& url, const juce::String& body,
               const juce::String& token, const juce::File& ca)
{
    Reply reply;
    // Through the product's holder, so that libcurl and its TLS library start as the product starts
    // them even when this request is the process's first.
    const auto curlInUse = Tavro::getSharedCurlManager();
    CURL* curl = curl_easy_init();
    if (curl == nullptr)
    {
        reply.error = "curl_easy_init failed";
        return reply;
    }
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const std::string payload = body.toStdString();
    curl_slist* headers = nullptr;
    headers = curl_slist_append (headers, ("x-control-token: " + token).toRawUTF8());
    headers = curl_slist_append (headers, "content-type: application/json");

    curl_easy_setopt (curl, CURLOPT_URL, url.toRawUTF8());
    curl_easy_setopt (curl, CURLOPT_CUSTOMREQUEST, method.toRawUTF8());
    curl_easy_setopt (curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt (curl, CURLOPT_CAINFO, ca.getFullPathName().toRawUTF8());
    curl_easy_setopt (curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt (curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt (curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt (curl, CURLOPT_TIMEOUT_MS, 120000L);
    curl_easy_setopt (curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt (curl, CURLOPT_WRITEDATA, &reply.body);
    // A GET with no body sends none, but any other method always sends the payload, even an empty
    // one. CURLOPT_CUSTOMREQUEST keeps the verb, and libcurl reads payload in place, so payload
    // must outlive curl_easy_perform.
    if (! payload.empty() || method != "GET")
    {
        curl_easy_setopt (curl, CURLOPT_POSTFIELDS, payload.c_str());
        curl_easy_setopt (curl, CURLOPT_POSTFIELDSIZE, (long) payload.size());
    }

    const auto rc = curl_easy_perform (curl);
    if (rc != CURLE_OK)
        reply.error = juce::String (curl_easy_strerror (rc)) + ": " + juce::String (errorBuffer);
    // Read even after a failed transfer, so a caller sees status 0 together with the error text.
    curl_easy_getinfo (curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all (headers);
    curl_easy_cleanup (curl);
    return reply;
}
// The ctest fixture writes <build>/fixtures/service/service.json; the test executables live in
// <build>/tests, so that folder is the fallback when fixtureDir() is not known.
juce::File serviceFile()
{
    auto fixtures = juce::String (fixtureDir());
    if (fixtures.isEmpty())
        fixtures = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                       .getParentDirectory().getParentDirectory().getChildFile ("fixtures").getFullPathName();
    return juce::File (fixtures).getChildFile ("service/service.json");
}
} // namespace

TestService::TestService() : TestService (Options {}) {}

TestService::TestService (const Options& options)
{
    const auto file = serviceFile();
    const auto service = juce::JSON::parse (file);
    if (! service.isObject())
    {
        error_ = "the content-service fixture is not running (no " + file.getFullPathName() + ")";
        return;
    }
    token_ = service["controlToken"].toString();
    caFile_ = juce::File (service["caFile"].toString());
    // A missing property converts to 0.
    port_ = (int) service["port"];
    httpPort_ = (int) service["httpPort"];
    untrustedPort_ = (int) service["untrustedPort"];

    auto* wanted = new juce::DynamicObject();
    // A non-void inlineFixture takes precedence over the named fixture.
    wanted->setProperty ("fixture", options.inlineFixture.isVoid() ? juce::var (options.fixture) : options.inlineFixture);
    wanted->setProperty ("scale", options.scale);
    const auto reply = request ("POST", service["base"].toString() + "/_control/tenants",
                                jsonText (juce::var (wanted)), token_, caFile_);
    const auto answer = juce::JSON::parse (juce::String::fromUTF8 (reply.body.data(), (int) reply.body.size()));
    // Only 201 counts as created. The message prefers the transport error, and otherwise gives the
    // status and the raw body.
    if (reply.status != 201 || ! answer.isObject())
    {
        error_ = "creating a tenant failed: " + (reply.error.isNotEmpty() ? reply.error
                                                                          : juce::String (reply.status) + " " + juce::String (reply.body));
        return;
    }
    tenant_ = answer["tenant"].toString();
    base_ = answer["base"].toString();
    email_ = answer["email"].toString();
    password_ = answer["password"].toString();

    // Runs after base_ is set, because baseUrl(), accountUrl() and manualUrl() are all derived
    // from it.
    if (options.configure)
    {
        Tavro::ServiceConfig config;
        config.contentServiceUrl = baseUrl();
        config.accountServiceUrl = accountUrl();
        config.manualUrl = manualUrl();
        config.caFile = caFile_;
        Tavro::testing::setServiceConfigForTesting (config);
    }
}

juce::var TestService::control (const juce::String& method, const juce::String& path, const juce::var& body) const
{
    if (! isValid())
        return {};
    const auto text = body.isVoid() ? juce::String() : jsonText (body);
    const auto reply = request (method, base_ + "/_control" + path, text, token_, caFile_);
    // Any non-2xx reply, including status 0 from a failed transfer, yields void, so callers that
    // check isObject() report false.
    if (reply.status < 200 || reply.status >= 300)
        return {};
    return juce::JSON::parse (juce::String::fromUTF8 (reply.body.data(), (int) reply.body.size()));
}

int TestService::addFault (const juce::var& rule)
{
    const auto answer = control ("POST", "/faults", rule);
    const auto* ids = answer["ids"].getArray();
    // Exactly one id is accepted: {"ids":[7]} gives 7, while a missing, empty or longer array
    // gives -1.
    return ids != nullptr && ids->size() == 1 ? (int) ids->getFirst() : -1;
}

int TestService::addFault (const juce::String& ruleJson)
{
    const auto rule = juce::JSON::parse (ruleJson);
    // Text that does not parse to a JSON object is refused locally, before any request is sent.
    return rule.isObject() ? addFault (rule) : -1;
}

bool TestService::clearFaults() { return control ("DELETE", "/faults").isObject(); }

juce::var TestService::requestLog (int sinceSeq) const
{
    // With sinceSeq 0 (the default), the emulator is asked for entries after sequence 0.
    return control ("GET", "/log?since=" + juce::String (sinceSeq));
}

juce::Array<juce::var> TestService::requests (const juce::String& route) const
{
    juce::Array<juce::var> result;
    const auto log = requestLog();
    // A void log or a missing "entries" array gives an empty result. An empty route keeps every
    // entry.
    if (const auto* entries = log["entries"].getArray())
        for (const auto& e : *entries)
            if (route.isEmpty() || e["route"].toString() == route)
                result.add (e);
    return result;
}

bool TestService::clearLog() { return control ("DELETE", "/log").isObject(); }

juce::var TestService::fixture() const { return control ("GET", "/fixture"); }

// Indexing a void answer yields void, so a failed request returns void here too.
juce::var TestService::uploads() const { return control ("GET", "/uploads")["uploads"]; }

bool TestService::setUpdateOffer (bool offer, const juce::String& version)
{
    auto* body = new juce::DynamicObject();
    body->setProperty ("offer", offer);
    body->setProperty ("version", version);
    return control ("PUT", "/update", juce::var (body)).isObject();
}

// Posts an empty object, so the request body is "{}" rather than nothing.
bool TestService::expireSessions() { return control ("POST", "/sessions/expire", juce::var (new juce::DynamicObject())).isObject(); }
} // namespace tavrotest
