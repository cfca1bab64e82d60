// Smoke tests of the content-service emulator itself, driven with raw libcurl so that they depend on
// nothing but the fixture: if these fail, every other network test's failure means nothing.
#include <core/platform/PeVersion.h>

#include <gtest/gtest.h>

#include "NetworkTestSupport.h"

#include "support/TestEnvironment.h"
#include "support/TestService.h"

#include <juce_graphics/juce_graphics.h>


#include <curl/curl.h>
#include <webp/decode.h>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{
using tavrotest::TestService;

// Outcome of one transfer as the tests read it: curl's own result code, the status and protocol
// version read afterwards, and the raw body and header lines gathered by the callbacks.
struct Http
{
    // Transport-level result of the perform call; a cut-off or reset body shows here even when
    // status already holds a value.
    CURLcode result = CURLE_OK;
    // Stays 0 when no response arrived, for example when the connection or TLS handshake failed.
    long status = 0;
    // Filled from CURLINFO_HTTP_VERSION as a CURL_HTTP_VERSION_* number, not the protocol string
    // the emulator logs.
    long httpVersion = 0;
    std::string body;
    std::vector<std::string> headers; // "name: value" lines of the final response
};

// Options for one request; a default-constructed Request is an unauthenticated HTTP/2 GET.
struct Request
{
    // Only the exact value "POST" changes anything in configure; every other value leaves curl's
    // default GET.
    juce::String method = "GET";
    // Sent only when method is "POST", as a form-encoded body.
    std::string body;
    // Sent verbatim as a header, so it must already be "name=value; name=value", as signIn builds
    // it.
    juce::String cookie;              // the value of a Cookie header
    // CURL_HTTP_VERSION_2TLS asks for HTTP/2 over TLS, which the fault test sees logged as "h2";
    // CURL_HTTP_VERSION_1_1 forces HTTP/1.1 instead.
    long httpVersion = CURL_HTTP_VERSION_2TLS;
};

// Sets up an easy handle for url without running it, so fetch and the multiplexed test share one
// setup. The caller owns headers and frees it with curl_slist_free_all only after the handle is
// done, because curl keeps using the list during the transfer. out must also outlive the transfer,
// since the callbacks write into its body and headers.
void configure (CURL* curl, const TestService& service, const juce::String& url, const Request& r, Http& out, curl_slist*& headers)
{
    curl_easy_setopt (curl, CURLOPT_URL, url.toRawUTF8());
    // The emulator's CA file is the only trust anchor here, so its certificates verify while a
    // server signed otherwise is refused.
    curl_easy_setopt (curl, CURLOPT_CAINFO, service.caFile().getFullPathName().toRawUTF8());
    // Peer and host checks stay on; the untrusted-certificate test relies on them to get
    // CURLE_PEER_FAILED_VERIFICATION.
    curl_easy_setopt (curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt (curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt (curl, CURLOPT_HTTP_VERSION, r.httpVersion);
    // Caps each transfer at 60 s so a hung emulator ends the test instead of blocking it.
    curl_easy_setopt (curl, CURLOPT_TIMEOUT_MS, 60000L);
    curl_easy_setopt (curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, nettest::appendBody);
    curl_easy_setopt (curl, CURLOPT_WRITEDATA, &out.body);
    curl_easy_setopt (curl, CURLOPT_HEADERFUNCTION, nettest::collectHeaderLines);
    curl_easy_setopt (curl, CURLOPT_HEADERDATA, &out.headers);
    // The cookie goes in as a literal header rather than through curl's cookie engine, so each
    // request carries exactly the string the test built and nothing carried over.
    if (r.cookie.isNotEmpty())
        headers = curl_slist_append (headers, ("Cookie: " + r.cookie).toRawUTF8());
    if (r.method == "POST")
    {
        headers = curl_slist_append (headers, "Content-Type: application/x-www-form-urlencoded");
        // curl reads the body from r.body during the transfer, so the Request must stay alive
        // until perform returns; fetch and the tests keep it in scope.
        curl_easy_setopt (curl, CURLOPT_POSTFIELDS, r.body.c_str());
        // Passing the size keeps curl from measuring the body with strlen.
        curl_easy_setopt (curl, CURLOPT_POSTFIELDSIZE, (long) r.body.size());
    }
    // Set even when headers is still null, meaning no custom headers.
    curl_easy_setopt (curl, CURLOPT_HTTPHEADER, headers);
}

// Runs one blocking transfer and always returns: failures show in result and status rather than
// stopping the test. A new easy handle per call means each fetch uses its own connection, and the
// handle and header list are released before returning.
Http fetch (const TestService& service, const juce::String& url, const Request& r = {})
{
    Http out;
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    configure (curl, service, url, r, out, headers);
    out.result = curl_easy_perform (curl);
    // Read even after a failed perform; the code stays 0 if nothing was received.
    curl_easy_getinfo (curl, CURLINFO_RESPONSE_CODE, &out.status);
    curl_easy_getinfo (curl, CURLINFO_HTTP_VERSION, &out.httpVersion);
    curl_slist_free_all (headers);
    curl_easy_cleanup (curl);
    return out;
}

// Parses the body as UTF-8 JSON; a body that is not JSON gives a void var whose lookups are void
// too, so the checks fail instead of crashing.
juce::var json (const Http& h) { return juce::JSON::parse (juce::String::fromUTF8 (h.body.data(), (int) h.body.size())); }

// Returns the trimmed value of every header called name, in arrival order and compared
// case-insensitively, so "set-cookie" matches "Set-Cookie"; a repeated header gives one entry per
// line, as the two session cookies do. A line without a colon is compared whole and never matches
// a header name.
std::vector<std::string> headerValues (const Http& h, const std::string& name)
{
    std::vector<std::string> values;
    for (const auto& line : h.headers)
        if (juce::String (line).upToFirstOccurrenceOf (":", false, false).trim().equalsIgnoreCase (juce::String (name)))
            values.push_back (juce::String (line).fromFirstOccurrenceOf (":", false, false).trim().toStdString());
    return values;
}

// Bitwise CRC taken least significant bit first, starting from all ones and inverted at the end,
// compared with the CRC32C numbers the file lists carry. For an empty string the loop never runs
// and the result is ~0xffffffff, which is 0.
uint32_t crc32c (const std::string& bytes)
{
    uint32_t crc = 0xffffffffu;
    for (unsigned char c : bytes)
    {
        crc ^= c;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0x82f63b78u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Builds the login body with both values percent-escaped, so symbols in the email or password
// cannot split the form. It starts with "&", which gives an empty first field; the fault test
// compares the logged login body with this exact string, so both must stay in step.
std::string form (const TestService& s)
{
    return ("&username=" + juce::URL::addEscapeChars (s.email(), true) + "&password="
            + juce::URL::addEscapeChars (s.password(), true)).toStdString();
}

// Signs in and returns the Cookie header value made from the answer's Set-Cookie lines.
juce::String signIn (const TestService& s)
{
    // The same POST as the sign-in test, reduced to the cookie string that later requests put in
    // Request::cookie.
    Request r;
    r.method = "POST";
    r.body = form (s);
    const auto h = fetch (s, s.baseUrl() + "/login/pellar/", r);
    juce::StringArray pairs;
    for (const auto& c : headerValues (h, "set-cookie"))
        pairs.add (juce::String (c).upToFirstOccurrenceOf (";", false, false));
    return pairs.joinIntoString ("; ");
}

// Ends the test when the emulator did not start, with its error text in the failure, so later
// checks do not report misleading network errors.
#define ASSERT_SERVICE(s) ASSERT_TRUE ((s).isValid()) << (s).error()

TEST (EmulatorFixture, SignInSetsSessionAndPersistentCookiesAndGuardsTheCatalogue)
{
    TestService s;
    ASSERT_SERVICE (s);

    // Before any sign-in the catalogue answers 401.
    EXPECT_EQ (fetch (s, s.baseUrl() + "/products/owned/").status, 401);

    Request wrong;
    wrong.method = "POST";
    wrong.body = "&username=" + juce::URL::addEscapeChars (s.email(), true).toStdString() + "&password=nope";
    const auto refused = fetch (s, s.baseUrl() + "/login/pellar/", wrong);
    // A wrong password is not an HTTP error: status stays 200, the refusal is in the JSON status
    // and message, and no cookie is set.
    EXPECT_EQ (refused.status, 200);
    EXPECT_EQ (json (refused)["status"].toString(), "error");
    EXPECT_TRUE (json (refused)["message"].toString().isNotEmpty());
    EXPECT_TRUE (headerValues (refused, "set-cookie").empty());

    Request right;
    right.method = "POST";
    right.body = form (s);
    const auto accepted = fetch (s, s.baseUrl() + "/login/pellar/", right);
    ASSERT_EQ (accepted.status, 200);
    const auto answer = json (accepted);
    EXPECT_EQ (answer["status"].toString(), "success");
    EXPECT_EQ (answer["credentials_pellar_json"]["username"].toString(), s.email());
    juce::MemoryOutputStream avatar;
    // The avatar arrives base64-encoded inside the JSON; decoding has to succeed before its bytes
    // are looked at.
    ASSERT_TRUE (juce::Base64::convertFromBase64 (avatar, answer["avatar_png"].toString()));
    // A PNG file begins with the byte 0x89 followed by "PNG", so the first four characters end in
    // "PNG".
    EXPECT_TRUE (juce::String (juce::CharPointer_UTF8 ((const char*) avatar.getData()), 4).endsWith ("PNG"));

    const auto cookies = headerValues (accepted, "set-cookie");
    // Exactly two cookies: one without expires that lasts the session, and one persistent, counted
    // by its "; expires=" attribute.
    ASSERT_EQ (cookies.size(), 2u);
    int persistent = 0;
    for (const auto& c : cookies)
        persistent += juce::String (c).contains ("; expires=") ? 1 : 0;
    EXPECT_EQ (persistent, 1) << "one session cookie, one with expires";

    juce::StringArray pairs;
    // The same reduction to name=value pairs as signIn, done inline because the raw lines are
    // needed above.
    for (const auto& c : cookies)
        pairs.add (juce::String (c).upToFirstOccurrenceOf (";", false, false));
    Request authed;
    authed.cookie = pairs.joinIntoString ("; ");
    const auto catalogue = fetch (s, s.baseUrl() + "/products/owned/", authed);
    ASSERT_EQ (catalogue.status, 200);
    const auto families = json (catalogue)["families"];
    ASSERT_TRUE (families.isArray());
    EXPECT_EQ (families.size(), 2);
    // familyNames maps each id listed in families to a display name; the first listed family must
    // be VINTREL.
    EXPECT_EQ (json (catalogue)["familyNames"][families[0].toString().toRawUTF8()].toString(), "VINTREL");

    // Signing in with the persistent cookie alone (what a restart has) is accepted too.
    Request byCookie;
    // Keeps only the cookie with an expires attribute, as a client that restarted would still hold
    // it, and sends it to the login address with no body.
    for (const auto& c : cookies)
        if (juce::String (c).contains ("; expires="))
            byCookie.cookie = juce::String (c).upToFirstOccurrenceOf (";", false, false);
    EXPECT_EQ (json (fetch (s, s.baseUrl() + "/login/pellar/", byCookie))["status"].toString(), "success");

    // Logout overwrites both cookies with "deleted" values, and the old cookie string must then
    // get 401, so the session ends on the server and not only in the client.
    const auto out = fetch (s, s.baseUrl() + "/logout/", authed);
    ASSERT_EQ (out.status, 200);
    const auto cleared = headerValues (out, "set-cookie");
    ASSERT_EQ (cleared.size(), 2u);
    for (const auto& c : cleared)
        EXPECT_TRUE (juce::String (c).contains ("=deleted;")) << c;
    EXPECT_EQ (fetch (s, s.baseUrl() + "/products/owned/", authed).status, 401);
}

TEST (EmulatorFixture, FileListsNameFilesWhoseBytesMatchTheirSizeAndChecksum)
{
    TestService s;
    ASSERT_SERVICE (s);
    Request authed;
    authed.cookie = signIn (s);

    // Two product ids, one address with and one without a trailing slash; both forms must return a
    // file list.
    for (const char* tail : { "/products/urls/3.1.2/windows/240101/", "/products/urls/3.1.2/windows/230447" })
    {
        const auto list = fetch (s, s.baseUrl() + tail, authed);
        ASSERT_EQ (list.status, 200) << tail;
        const auto answer = json (list);
        const auto* files = answer["files"].getArray();
        ASSERT_NE (files, nullptr);
        ASSERT_FALSE (files->isEmpty());
        juce::int64 total = 0;
        for (const auto& f : *files)
        {
            // The JSON number passes through int64 first because a CRC above 2^31 does not fit an
            // int, then narrows to the 32-bit value.
            const auto crc = (uint32_t) (juce::int64) f["CRC32C"];
            // urls is keyed by the CRC written in decimal, so a file's address is found from its
            // checksum, not its name.
            const auto url = answer["urls"][juce::String (crc).toRawUTF8()].toString();
            ASSERT_TRUE (url.startsWith ("https://")) << f["NAME"].toString();
            // Fetched with a default Request and no cookie, so content must be served without a
            // session.
            const auto body = fetch (s, url); // download addresses need no cookie
            EXPECT_EQ (body.status, 200);
            // Size and CRC are both compared, so a wrong byte in a body of the right length is
            // caught as well as a short body.
            EXPECT_EQ ((juce::int64) body.body.size(), (juce::int64) f["SIZE"]) << f["NAME"].toString();
            EXPECT_EQ (crc32c (body.body), crc) << f["NAME"].toString();
            total += (juce::int64) f["SIZE"];
        }
        // total_length must equal the sum of the listed sizes.
        EXPECT_EQ ((juce::int64) answer["total_length"], total);
    }

    // The details endpoint carries the file list and modification time but no urls, and without a
    // cookie it answers 401.
    const auto details = json (fetch (s, s.baseUrl() + "/products/list/windows/240101.json", authed));
    EXPECT_EQ (details["last_modification"].toString(), "2023-05-01 08:30:00");
    EXPECT_TRUE (details["files"].isArray());
    EXPECT_TRUE (details["urls"].isVoid());
    EXPECT_EQ (fetch (s, s.baseUrl() + "/products/list/windows/240101.json").status, 401);
}

TEST (EmulatorFixture, IconsArePicturesTheirFormatsDecode)
{
    TestService s;
    ASSERT_SERVICE (s);
    // Picture paths come from the fixture description rather than a catalogue request, so no
    // sign-in is needed.
    const auto fixture = s.fixture();
    int png = 0, webp = 0, svg = 0;
    for (const auto& p : *fixture["products"].getArray())
    {
        // Each product may name up to three pictures; an empty or missing key is skipped.
        for (const auto* key : { "logo", "pellarLogo", "pellarScreenshot" })
        {
            const auto path = p[key].toString();
            if (path.isEmpty())
                continue;
            const auto h = fetch (s, s.baseUrl() + path);
            ASSERT_EQ (h.status, 200) << path;
            // The extension picks the check: JUCE decodes PNG, libwebp decodes WebP, and SVG only
            // needs to parse as XML.
            if (path.endsWithIgnoreCase (".png"))
            {
                const auto image = juce::ImageFileFormat::loadFrom (h.body.data(), h.body.size());
                EXPECT_TRUE (image.isValid()) << path;
                EXPECT_GT (image.getWidth(), 0);
                // PNG icons must be non-empty and square.
                EXPECT_EQ (image.getWidth(), image.getHeight());
                ++png;
            }
            else if (path.endsWithIgnoreCase (".webp"))
            {
                int w = 0, hgt = 0;
                // WebPGetInfo reads only the header; the full decode that follows proves the pixel
                // data is readable, and its buffer goes back through WebPFree.
                EXPECT_TRUE (WebPGetInfo ((const uint8_t*) h.body.data(), h.body.size(), &w, &hgt)) << path;
                auto* pixels = WebPDecodeRGBA ((const uint8_t*) h.body.data(), h.body.size(), &w, &hgt);
                EXPECT_NE (pixels, nullptr) << path;
                WebPFree (pixels);
                ++webp;
            }
            else if (path.endsWithIgnoreCase (".svg"))
            {
                const auto xml = juce::parseXML (juce::String::fromUTF8 (h.body.data(), (int) h.body.size()));
                ASSERT_NE (xml, nullptr) << path;
                // The SVG passes if it is well-formed XML whose root element is svg.
                EXPECT_TRUE (xml->hasTagName ("svg"));
                ++svg;
            }
        }
    }
    // Each format must appear at least once, so a fixture losing one kind of picture is noticed.
    EXPECT_GT (png, 0);
    EXPECT_GT (webp, 0);
    EXPECT_GT (svg, 0);
}

TEST (EmulatorFixture, FaultRulesAnswerInsteadOfTheServiceAndTheLogRecordsTheWire)
{
    TestService s;
    ASSERT_SERVICE (s);
    Request authed;
    authed.cookie = signIn (s);

    // With times 1 the rule answers the next catalogue request with 503 in place of the service
    // and then lapses; addFault returns the rule's id, positive on success.
    const auto rule = s.addFault (R"({"route":"catalogue","status":503,"times":1})");
    ASSERT_GT (rule, 0);
    EXPECT_EQ (fetch (s, s.baseUrl() + "/products/owned/", authed).status, 503);
    // The second request reaches the service, which shows the count was used up.
    EXPECT_EQ (fetch (s, s.baseUrl() + "/products/owned/", authed).status, 200);
    // An unknown route is rejected with -1.
    EXPECT_EQ (s.addFault (R"({"route":"nonsense"})"), -1);

    // requests(route) gives one route's logged requests in order; signIn's POST is logged under
    // "login", so this route holds just the two catalogue calls.
    const auto log = s.requests ("catalogue");
    ASSERT_EQ (log.size(), 2);
    EXPECT_EQ ((int) log[0]["status"], 503);
    // The faulted entry records the id of the rule that answered it.
    EXPECT_EQ ((int) log[0]["fault"], rule);
    EXPECT_EQ ((int) log[1]["status"], 200);
    // Logged as "h2" because Request defaults to HTTP/2 over TLS.
    EXPECT_EQ (log[1]["protocol"].toString(), "h2");
    EXPECT_EQ (log[1]["path"].toString(), "/products/owned/");
    // The log keeps the Cookie header exactly as sent.
    EXPECT_EQ (log[1]["headers"]["cookie"].toString(), authed.cookie);
    const auto login = s.requests ("login");
    ASSERT_EQ (login.size(), 1);
    EXPECT_EQ (login[0]["method"].toString(), "POST");
    EXPECT_EQ (login[0]["body"].toString().toStdString(), form (s));

    // Cut-off and wrong bodies of a content file.
    const auto list = json (fetch (s, s.baseUrl() + "/products/urls/3.1.2/windows/240101/", authed));
    // The second listed file, so this list must hold at least two.
    const auto file = list["files"][1];
    const auto url = list["urls"][juce::String ((uint32_t) (juce::int64) file["CRC32C"]).toRawUTF8()].toString();
    const auto size = (size_t) (juce::int64) file["SIZE"];
    // truncateAfter 100 ends the body after 100 bytes; curl reports an error and the body is
    // shorter than SIZE.
    ASSERT_GT (s.addFault (R"({"route":"content","truncateAfter":100,"times":1})"), 0);
    const auto cut = fetch (s, url);
    EXPECT_NE (cut.result, CURLE_OK);
    EXPECT_LT (cut.body.size(), size);
    // corrupt keeps the length but changes the bytes, so only the checksum reveals it.
    ASSERT_GT (s.addFault (R"({"route":"content","corrupt":true,"times":1})"), 0);
    const auto corrupt = fetch (s, url);
    EXPECT_EQ (corrupt.result, CURLE_OK);
    EXPECT_EQ (corrupt.body.size(), size);
    EXPECT_NE (crc32c (corrupt.body), (uint32_t) (juce::int64) file["CRC32C"]);
    // reset breaks the connection; every content rule here has times 1, so the next download
    // arrives whole and its CRC matches again.
    ASSERT_GT (s.addFault (R"({"route":"content","reset":true,"times":1})"), 0);
    EXPECT_NE (fetch (s, url).result, CURLE_OK);
    const auto whole = fetch (s, url);
    EXPECT_EQ (crc32c (whole.body), (uint32_t) (juce::int64) file["CRC32C"]);

    Request h1;
    // Forcing HTTP/1.1 must show in the log as "http/1.1" rather than "h2".
    h1.httpVersion = CURL_HTTP_VERSION_1_1;
    EXPECT_EQ (fetch (s, s.baseUrl() + "/manual", h1).status, 200);
    const auto manual = s.requests ("manual");
    ASSERT_EQ (manual.size(), 1);
    EXPECT_EQ (manual[0]["protocol"].toString(), "http/1.1");
}

TEST (EmulatorFixture, MultiplexedStreamsShareOneConnectionAndTheLogCountsThem)
{
    TestService s;
    ASSERT_SERVICE (s);
    // Every answer waits, so the streams are all open at once.
    ASSERT_GT (s.addFault (R"({"route":"test","delayMs":400})"), 0);

    // Twelve transfers at four streams at a time need several rounds on one connection when
    // multiplexing works.
    constexpr int transfers = 12, streams = 4;
    CURLM* multi = curl_multi_init();
    // Multiplexing on, at most four concurrent streams per connection, and a single connection per
    // host.
    curl_multi_setopt (multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    curl_multi_setopt (multi, CURLMOPT_MAX_CONCURRENT_STREAMS, (long) streams);
    curl_multi_setopt (multi, CURLMOPT_MAX_HOST_CONNECTIONS, 1L);
    // results and headerLists are sized once and never resized, so the addresses configure hands
    // to curl stay valid during the transfers.
    std::vector<Http> results (transfers);
    std::vector<curl_slist*> headerLists (transfers, nullptr);
    std::vector<CURL*> easies;
    for (int i = 0; i < transfers; ++i)
    {
        CURL* e = curl_easy_init();
        // Each transfer asks for 5000 bytes with its own seed, 1 to 12, so the twelve requests
        // differ.
        configure (e, s, s.baseUrl() + "/_test/bytes/5000?seed=" + juce::String (i + 1), Request {}, results[(size_t) i], headerLists[(size_t) i]);
        // PIPEWAIT makes a handle wait for a connection it can multiplex on instead of opening
        // another, which with the one-connection limit puts every stream on the same connection.
        curl_easy_setopt (e, CURLOPT_PIPEWAIT, 1L);
        curl_multi_add_handle (multi, e);
        easies.push_back (e);
    }
    int running = 0;
    // A 60 s deadline on JUCE's millisecond counter ends the loop if transfers stall.
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    do
    {
        // Drives every transfer, then waits up to 200 ms for socket activity before the next
        // round.
        curl_multi_perform (multi, &running);
        if (running > 0)
            curl_multi_poll (multi, nullptr, 0, 200, nullptr);
    } while (running > 0 && juce::Time::getMillisecondCounter() < deadline);
    // A nonzero count here means the deadline passed with transfers still running.
    ASSERT_EQ (running, 0);
    // Each finished transfer must report CURLE_OK; curl_multi_info_read writes the remaining
    // message count into running, which no longer matters after the check above.
    while (auto* m = curl_multi_info_read (multi, &running))
    {
        if (m->msg == CURLMSG_DONE)
        {
            EXPECT_EQ (m->data.result, CURLE_OK);
        }
    }
    // Each handle leaves the multi handle before it is cleaned up, and its header list is freed
    // only after that.
    for (size_t i = 0; i < easies.size(); ++i)
    {
        curl_multi_remove_handle (multi, easies[i]);
        curl_easy_cleanup (easies[i]);
        curl_slist_free_all (headerLists[i]);
        EXPECT_EQ (results[i].body.size(), 5000u);
    }
    curl_multi_cleanup (multi);

    // The server log must show 12 requests on one connection; maxStreams is the most streams open
    // at once, at least 2 because the 400 ms delay keeps several open together and at most the 4
    // the client allows.
    const auto log = s.requestLog();
    EXPECT_EQ (log["entries"].size(), transfers);
    ASSERT_EQ (log["connections"].size(), 1) << "all streams on one connection";
    const auto connection = log["connections"][0];
    EXPECT_EQ (connection["protocol"].toString(), "h2");
    EXPECT_EQ ((int) connection["requests"], transfers);
    EXPECT_LE ((int) connection["maxStreams"], streams);
    EXPECT_GE ((int) connection["maxStreams"], 2);
}

TEST (EmulatorFixture, TenantsAreIsolated)
{
    // Two services at once, each with its own base URL, rules, log and sessions.
    TestService a, b;
    ASSERT_SERVICE (a);
    ASSERT_SERVICE (b);
    EXPECT_NE (a.baseUrl(), b.baseUrl());
    Request authedA;
    authedA.cookie = signIn (a);
    // The rule is added on a only; b's manual must still answer 200.
    ASSERT_GT (a.addFault (R"({"route":"manual","status":500})"), 0);

    EXPECT_EQ (fetch (a, a.baseUrl() + "/manual").status, 500);
    EXPECT_EQ (fetch (b, b.baseUrl() + "/manual").status, 200);
    EXPECT_EQ (fetch (a, a.baseUrl() + "/products/owned", authedA).status, 200);
    // A cookie issued by a is sent to b and refused.
    EXPECT_EQ (fetch (b, b.baseUrl() + "/products/owned", authedA).status, 401) << "a session of a means nothing to b";
    // b's log holds only the two requests made to b, none of a's.
    EXPECT_EQ (b.requests().size(), 2);

    // expireSessions ends a's sessions on the server, so the cookie that worked just above now
    // gets 401.
    EXPECT_TRUE (a.expireSessions());
    EXPECT_EQ (fetch (a, a.baseUrl() + "/products/owned", authedA).status, 401);
}

TEST (EmulatorFixture, AServerWithAnUntrustedCertificateIsRefused)
{
    TestService s;
    ASSERT_SERVICE (s);
    ASSERT_GT (s.untrustedPort(), 0);
    // untrustedPort serves a certificate the CA file does not verify; with peer verification on,
    // curl refuses it before any HTTP exchange.
    const auto h = fetch (s, "https://127.0.0.1:" + juce::String (s.untrustedPort()) + "/manual");
    EXPECT_EQ (h.result, CURLE_PEER_FAILED_VERIFICATION);
}

// Writes body to an executable file in the test's private HOME.
juce::File writeProgram (const std::string& body, const juce::String& name)
{
    // Places the program in "programs" under the test's HOME, creating the folder if needed;
    // writing the same name again replaces the earlier file.
    const auto folder = juce::File (juce::String (tavrotest::homeFolder())).getChildFile ("programs");
    folder.createDirectory();
    const auto file = folder.getChildFile (name);
    file.replaceWithData (body.data(), body.size());
    // Mode 0755 makes the file executable so it can be started directly as a child process.
    chmod (file.getFullPathName().toRawUTF8(), 0755);
    return file;
}

// Returns the child's exit code, or -1 if it could not be started. Output is read and discarded so
// the child never blocks on a full pipe, and the wait is capped at 60 s.
int run (const juce::StringArray& args)
{
    juce::ChildProcess child;
    if (! child.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return -1;
    child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    return (int) child.getExitCode();
}

TEST (EmulatorFixture, InstallerAndSetupHonourTheirSwitches)
{
    TestService s;
    ASSERT_SERVICE (s);
    Request authed;
    authed.cookie = signIn (s);
    const auto list = json (fetch (s, s.baseUrl() + "/products/urls/3.1.2/windows/230447/", authed));
    juce::String installerUrl;
    // The .exe entry of product 230447's list is the installer; its address is looked up in urls
    // by CRC as in the file-list test, and the last match wins.
    for (const auto& f : *list["files"].getArray())
        if (f["NAME"].toString().endsWithIgnoreCase (".exe"))
            installerUrl = list["urls"][juce::String ((uint32_t) (juce::int64) f["CRC32C"]).toRawUTF8()].toString();
    ASSERT_TRUE (installerUrl.isNotEmpty());

    const auto installer = writeProgram (fetch (s, installerUrl).body, "Vintrel Setup.exe");
    const auto vst = juce::File (juce::String (tavrotest::homeFolder())).getChildFile ("VST plugins");
    // "/sp-" without "/verysilent" must be refused with a nonzero code and install nothing.
    EXPECT_NE (run ({ installer.getFullPathName(), "/sp-", "/DIR=" + vst.getFullPathName() }), 0) << "not silent: refused";
    EXPECT_FALSE (vst.getChildFile ("Vintrel.dll").exists());
    // With /verysilent the installer writes Vintrel.dll into the quoted /DIR folder, and the file
    // holds the version "5.4.0".
    EXPECT_EQ (run ({ installer.getFullPathName(), "/verysilent", "/sp-", "/DIR=" + vst.getFullPathName().quoted() }), 0);
    EXPECT_TRUE (vst.getChildFile ("Vintrel.dll").loadFileAsString().contains ("5.4.0"));

    // With no offer set the update endpoint answers an empty url_win.
    EXPECT_EQ (json (fetch (s, s.baseUrl() + "/update/3.1.2/?os=win&os-version=10.0.19045&arch=x64"))["url_win"].toString(), "");
    // setUpdateOffer switches on an offer of 3.2.0; the setup address in the answer must lie on
    // the service itself.
    ASSERT_TRUE (s.setUpdateOffer (true, "3.2.0"));
    const auto offer = json (fetch (s, s.baseUrl() + "/update/3.1.2/?os=win&os-version=10.0.19045&arch=x64"));
    EXPECT_EQ (offer["version"].toString(), "3.2.0");
    const auto setupUrl = offer["url_win"].toString();
    ASSERT_TRUE (setupUrl.startsWith (s.baseUrl() + "/"));
    const auto setup = writeProgram (fetch (s, setupUrl).body, "Tavro Pellar Setup.exe");
    // The setup program writes a log beside itself, its own name plus ".log", recording the
    // version it installed.
    EXPECT_EQ (run ({ setup.getFullPathName(), "/VERYSILENT" }), 0);
    EXPECT_TRUE (setup.getSiblingFile ("Tavro Pellar Setup.exe.log").loadFileAsString().contains ("3.2.0"));
    EXPECT_EQ (json (fetch (s, s.baseUrl() + "/update/3.2.0/?os=win&os-version=10.0.19045&arch=x64"))["url_win"].toString(), "")
        << "no offer to the version on offer";
}

// The installers' plug-in stubs are PE files whose version resource is the product's; the misbehaving
// installers log their arguments, then fail as asked. The default fixture lists a folder for deletion
// and a rename.
TEST (EmulatorFixture, InstallersWritePeStubsAndMisbehaveAsAsked)
{
    const auto home = juce::File (juce::String (tavrotest::homeFolder()));
    const auto vst = home.getChildFile ("VST plugins");

    // behaviour and exitCode are written into the installer's fixture entry; pluginsWritten says
    // whether plugin files must exist afterwards; expected is checked only when non-negative.
    struct Row
    {
        const char* behaviour;
        int exitCode;
        bool pluginsWritten;
        int expected; // exit code, or -signal
    };

    // Four cases: a clean install; exit 1 after installing; "flood", which also writes a lot of
    // output; and "signal", which writes no plugins and whose -9 leaves the exit code unchecked.
    const Row rows[] = { { "", 0, true, 0 }, { "", 1, true, 1 }, { "flood", 1, true, 1 }, { "signal", 0, false, -9 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.behaviour) + " " + juce::String (row.exitCode));
        // Each row parses the default fixture afresh from the source tree, so one row's edits
        // never reach the next.
        auto fixture = juce::JSON::parse (juce::File (TAVRO_SOURCE_DIR).getChildFile ("tools/content-service/fixtures/default.json"));

        for (auto& family : *fixture["families"].getArray())
            for (auto& product : *family["products"].getArray())
                if ((int) product["id"] == 230447)
                {
                    // Only product 230447's installer object gets the row's values, changed in
                    // place inside the parsed var.
                    product["installer"].getDynamicObject()->setProperty ("behaviour", row.behaviour);
                    product["installer"].getDynamicObject()->setProperty ("exitCode", row.exitCode);
                }

        TestService::Options options;
        options.inlineFixture = fixture;
        // inlineFixture starts the service from the edited description rather than from its own
        // fixture file.
        TestService s (options);
        ASSERT_SERVICE (s);

        // Only the clean row checks the catalogue's delete and rename lists, which the edits leave
        // unchanged.
        if (row.behaviour[0] == 0 && row.exitCode == 0)
        {
            Request authed;
            authed.cookie = signIn (s);
            const auto catalogue = json (fetch (s, s.baseUrl() + "/products/owned/", authed));
            EXPECT_TRUE (catalogue["delete-list"].getArray()->contains ("$vintrel$/Presets/Old"));
            EXPECT_TRUE (catalogue["rename-list"].getArray()->contains ("$vintrel$/Presets/Old/ > $vintrel$/Presets/New/"));
        }

        juce::String installerUrl;
        // In the served fixture each product lists its files; the one flagged installer gives the
        // download address.
        const auto served = s.fixture();
        for (const auto& p : *served["products"].getArray())
            if ((int) p["id"] == 230447)
                for (const auto& f : *p["files"].getArray())
                    if ((bool) f["installer"])
                        installerUrl = f["url"].toString();
        ASSERT_TRUE (installerUrl.isNotEmpty());

        // Plugin folders are removed so the existence checks reflect only this row's run.
        for (const auto& folder : { vst, home.getChildFile (".vst3"), home.getChildFile (".aax") })
            folder.deleteRecursively();

        const auto installer = writeProgram (fetch (s, installerUrl).body, "Vintrel Setup.exe");
        // The old log is removed so the argument check reads only this run's log.
        installer.getSiblingFile ("Vintrel Setup.exe.log").deleteFile();

        juce::ChildProcess child;
        ASSERT_TRUE (child.start ({ installer.getFullPathName(), "/verysilent", "/sp-", "/DIR=" + vst.getFullPathName() },
                                  juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
        // All output is read before waiting, so a flooding child cannot block on a full pipe, and
        // it is kept for the flood row's length check.
        const auto output = child.readAllProcessOutput();
        ASSERT_TRUE (child.waitForProcessToFinish (60000));

        if (row.expected >= 0)
        {
            EXPECT_EQ ((int) child.getExitCode(), row.expected);
        }

        if (juce::String (row.behaviour) == "flood")
        {
            EXPECT_GT (output.length(), 200000);
        }

        // Every row, failing ones included, must log its arguments with the /DIR= folder.
        EXPECT_TRUE (installer.getSiblingFile ("Vintrel Setup.exe.log").loadFileAsString().contains ("/DIR=" + vst.getFullPathName()));

        // The VST file lands in the /DIR folder, while the .vst3 and .aax files have fixed places
        // under HOME; each must exist exactly when pluginsWritten is true.
        for (const auto& plugin : { vst.getChildFile ("Vintrel.dll"), home.getChildFile (".vst3/Vintrel.vst3"),
                                    home.getChildFile (".aax/Vintrel.aaxplugin/Contents/x64/Vintrel.aaxplugin") })
        {
            EXPECT_EQ (plugin.existsAsFile(), row.pluginsWritten) << plugin.getFullPathName();

            if (row.pluginsWritten)
            {
                const auto version = Tavro::platform::readPeFileVersion (plugin);
                ASSERT_TRUE (version.has_value()) << plugin.getFullPathName();
                // The PE version splits each 32-bit half into two 16-bit numbers: MS = (5 << 16) |
                // 4 = 0x00050004 reads as 5.4 and LS = 0 as .0.0, so 5.4.0.0.
                EXPECT_EQ (version->fileVersionMS, (5u << 16) | 4u);
                EXPECT_EQ (version->fileVersionLS, 0u);
            }
        }
    }
}

TEST (EmulatorFixture, CrashUploadsVersionHistoriesAndTheManualAnswer)
{
    TestService s;
    ASSERT_SERVICE (s);

    // Built by hand because the upload is multipart, which Request cannot express; configure still
    // sets TLS and the collectors, and MIMEPOST then supplies the body. The MIME structure is
    // freed after the transfer and before the handle.
    CURL* curl = curl_easy_init();
    Http out;
    curl_slist* headers = nullptr;
    configure (curl, s, s.baseUrl() + "/crash/", Request {}, out, headers);
    curl_mime* mime = curl_mime_init (curl);
    // Four text fields, each sent as its own part.
    const char* fields[][2] = { { "product", "pellar" }, { "platform", "win" }, { "version", "3.1.2" }, { "userID", "999999" } };
    for (const auto& field : fields)
    {
        auto* part = curl_mime_addpart (mime);
        curl_mime_name (part, field[0]);
        curl_mime_data (part, field[1], CURL_ZERO_TERMINATED);
    }
    auto* file = curl_mime_addpart (mime);
    curl_mime_name (file, "files");
    curl_mime_filename (file, "dump.zip");
    curl_mime_type (file, "application/zip");
    // The part starts with the zip local-file signature "PK\x03\x04" followed by filler text; the
    // recorded upload must then carry a true zip flag.
    curl_mime_data (file, "PK\x03\x04 not much of a zip", CURL_ZERO_TERMINATED);
    curl_easy_setopt (curl, CURLOPT_MIMEPOST, mime);
    EXPECT_EQ (curl_easy_perform (curl), CURLE_OK);
    curl_mime_free (mime);
    curl_slist_free_all (headers);
    curl_easy_cleanup (curl);
    EXPECT_EQ (json (out)["status"].toString(), "success");
    // uploads() returns what the service recorded; exactly one upload, with the fields and content
    // type as sent.
    const auto uploads = s.uploads();
    ASSERT_EQ (uploads.size(), 1);
    EXPECT_EQ (uploads[0]["fields"]["userID"].toString(), "999999");
    EXPECT_EQ (uploads[0]["file"]["contentType"].toString(), "application/zip");
    EXPECT_TRUE ((bool) uploads[0]["file"]["zip"]);

    Request history;
    history.method = "POST";
    history.body = "family=pellar&version=3.1.2";
    // The account address with "/version/", with "/version" and bare must all answer 200 with text
    // starting "# "; rfind at position 0 tests only the start.
    for (const auto& address : { s.accountUrl() + "/version/", s.accountUrl() + "/version", s.accountUrl() })
    {
        const auto h = fetch (s, address, history);
        EXPECT_EQ (h.status, 200) << address;
        EXPECT_EQ (h.body.rfind ("# ", 0), 0u) << address;
    }
    history.body = "family=vintrel&version=5.4.0";
    // The vintrel history must contain a "## 5.4.0" line.
    EXPECT_NE (fetch (s, s.accountUrl() + "/version/", history).body.find ("## 5.4.0"), std::string::npos);
    history.body = "family=nosuchthing&version=1.0.0";
    const auto unknown = fetch (s, s.accountUrl() + "/version/", history);
    // An unknown family gets 404 and an empty body.
    EXPECT_EQ (unknown.status, 404);
    EXPECT_TRUE (unknown.body.empty());

    // The manual has its own base URL; the page must contain "<html".
    const auto manual = fetch (s, s.manualUrl() + "/pellar/manual/3");
    EXPECT_EQ (manual.status, 200);
    EXPECT_NE (manual.body.find ("<html"), std::string::npos);
}
} // namespace
