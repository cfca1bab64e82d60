// The emulator's additions for downloads: a content base that sends file-list addresses to another
// server, the many-small-files and the over-2-GiB fixtures, the fixture with a shared path and a second
// main product, and file-list answers a client must refuse. Driven with raw libcurl, like the smoke tests.
#include <gtest/gtest.h>

#include <core/Utilities.h>

#include "NetworkTestSupport.h"

#include "support/TestEnvironment.h"
#include "support/TestService.h"

#include <curl/curl.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace
{
using tavrotest::TestService;

// Runs the content emulator on one fixture per test and checks its answers through raw libcurl. A
// sign-in cookie comes first, then the file list for a product, then the file addresses the list
// names. The helpers only build requests and pick out the parts the checks need: `fetchBody`
// issues each request; the body sink sums and counts the bytes, and keeps them only if asked;
// small readers pull out JSON, headers and fixture products. Each test gets its own service, and
// one test also starts a second one for comparison.
#define ASSERT_SERVICE(s) ASSERT_TRUE ((s).isValid()) << (s).error()

// The body is either kept or only summed: a sink that never holds more than one chunk.
struct Fetched
{
    CURLcode result = CURLE_OK;
    long status = 0;
    std::string body;
    bool keepBody = true;
    // Running CRC32C, extended chunk by chunk from zero in arrival order.
    uint32_t crc = 0;
    // 64-bit so that counts past 2 GiB stay exact.
    juce::int64 received = 0;
    size_t largestChunk = 0;
    std::vector<std::string> headers;
};

// libcurl write callback; returning the full chunk size tells libcurl to go on, and any smaller
// value would abort the transfer.
size_t onBody (char* data, size_t size, size_t count, void* user)
{
    auto& h = *static_cast<Fetched*> (user);
    const auto n = size * count;
    h.crc = crc32cExtend (h.crc, data, n);
    h.received += (juce::int64) n;
    h.largestChunk = std::max (h.largestChunk, n);
    if (h.keepBody)
        h.body.append (data, n);
    return n;
}

// One blocking request with HTTP/2 over TLS, checked against the service's CA file; a non-empty
// postBody turns it into a form POST. A transfer failure shows only in `result`, with `status`
// left as libcurl reports it.
Fetched fetchBody (const TestService& service, const juce::String& url, const juce::String& cookie = {},
            const std::string& postBody = {}, bool keepBody = true)
{
    Fetched out;
    out.keepBody = keepBody;
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    curl_easy_setopt (curl, CURLOPT_URL, url.toRawUTF8());
    curl_easy_setopt (curl, CURLOPT_CAINFO, service.caFile().getFullPathName().toRawUTF8());
    curl_easy_setopt (curl, CURLOPT_HTTP_VERSION, (long) CURL_HTTP_VERSION_2TLS);
    // Four minutes, long enough for the multi-gigabyte file in the large fixture.
    curl_easy_setopt (curl, CURLOPT_TIMEOUT_MS, 240000L);
    // Keeps libcurl from using signals for timeouts, which matters when tests run threads.
    curl_easy_setopt (curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt (curl, CURLOPT_WRITEDATA, &out);
    curl_easy_setopt (curl, CURLOPT_HEADERFUNCTION, nettest::collectHeaderLines);
    curl_easy_setopt (curl, CURLOPT_HEADERDATA, &out.headers);
    if (cookie.isNotEmpty())
        headers = curl_slist_append (headers, ("Cookie: " + cookie).toRawUTF8());
    if (! postBody.empty())
    {
        headers = curl_slist_append (headers, "Content-Type: application/x-www-form-urlencoded");
        curl_easy_setopt (curl, CURLOPT_POSTFIELDS, postBody.c_str());
        curl_easy_setopt (curl, CURLOPT_POSTFIELDSIZE, (long) postBody.size());
    }
    curl_easy_setopt (curl, CURLOPT_HTTPHEADER, headers);
    out.result = curl_easy_perform (curl);
    curl_easy_getinfo (curl, CURLINFO_RESPONSE_CODE, &out.status);
    // The header list must outlive `curl_easy_perform` and is freed only after it returns.
    curl_slist_free_all (headers);
    curl_easy_cleanup (curl);
    return out;
}

// An unparsable or empty body gives a void var, so the checks that follow fail instead of
// crashing.
juce::var jsonOf (const Fetched& h) { return juce::JSON::parse (juce::String::fromUTF8 (h.body.data(), (int) h.body.size())); }

// Finds the first header line whose name matches case-insensitively and returns its trimmed value,
// or an empty string if there is none.
juce::String headerOf (const Fetched& h, const juce::String& name)
{
    for (const auto& line : h.headers)
        if (juce::String (line).upToFirstOccurrenceOf (":", false, false).trim().equalsIgnoreCase (name))
            return juce::String (line).fromFirstOccurrenceOf (":", false, false).trim();
    return {};
}

// Posts the stored email and password, escaped as form values. Each Set-Cookie line is cut down to
// its name=value part, so "Set-Cookie: sid=abc; Path=/" gives "sid=abc". The pairs are joined with
// "; " to form one Cookie header value.
juce::String signInCookie (const TestService& s)
{
    const auto body = ("&username=" + juce::URL::addEscapeChars (s.email(), true) + "&password="
                       + juce::URL::addEscapeChars (s.password(), true)).toStdString();
    const auto h = fetchBody (s, s.baseUrl() + "/login/pellar/", {}, body);
    juce::StringArray pairs;
    for (const auto& line : h.headers)
        if (juce::String (line).startsWithIgnoreCase ("set-cookie:"))
            pairs.add (juce::String (line).fromFirstOccurrenceOf (":", false, false).trim().upToFirstOccurrenceOf (";", false, false));
    return pairs.joinIntoString ("; ");
}

// For id 230447 this gives the base URL followed by "/products/urls/3.1.2/windows/230447/".
juce::String fileListUrl (const TestService& s, int id)
{
    return s.baseUrl() + "/products/urls/3.1.2/windows/" + juce::String (id) + "/";
}

// Returns a void var when no product has that id; the fixture must hold a "products" array.
juce::var productOf (const juce::var& fixture, int id)
{
    for (const auto& p : *fixture["products"].getArray())
        if ((int) p["id"] == id)
            return p;
    return {};
}

TestService makeService (const char* fixture)
{
    TestService::Options o;
    o.fixture = fixture;
    o.configure = false;
    return TestService (o);
}
} // namespace

// The addresses follow generate.js's layout under the base, so a plain file server of its output
// serves every listed file with the listed bytes.
TEST (EmulatorDownloads, ContentBaseSendsFileListAddressesToAnotherServer)
{
    TestService s = makeService ("default");
    ASSERT_SERVICE (s);
    EXPECT_TRUE (s.control ("GET", "/content-base")["contentBase"].isVoid());

    const juce::String base = "https://127.0.0.1:9/bench";
    // The trailing slash is dropped from the stored base, so the answer is the base without it.
    EXPECT_EQ (s.control ("PUT", "/content-base", juce::JSON::parse (R"({"contentBase":"https://127.0.0.1:9/bench/"})"))["contentBase"].toString(), base);

    // An ftp scheme, a query string and a relative value are each rejected, and the earlier base
    // stays in effect.
    for (auto* bad : { R"({"contentBase":"ftp://127.0.0.1/x"})", R"({"contentBase":"https://127.0.0.1/x?key=1"})", R"({"contentBase":"files"})" })
    {
        s.control ("PUT", "/content-base", juce::JSON::parse (bad));
        EXPECT_EQ (s.control ("GET", "/content-base")["contentBase"].toString(), base) << bad;
    }

    // What generate.js writes for the same fixture.
    const auto out = juce::File (juce::String (tavrotest::homeFolder())).getChildFile ("generated-default");
    juce::ChildProcess generate;
    // generate.js writes the fixture's files under `out`, so the listed addresses can be resolved
    // against real bytes.
    ASSERT_TRUE (generate.start (juce::StringArray { "node", juce::String (tavrotest::sourceDir()) + "/tools/content-service/generate.js",
                                                     "--fixture", "default", "--out", out.getFullPathName() }));
    generate.waitForProcessToFinish (120000);
    ASSERT_EQ (generate.getExitCode(), 0u) << generate.readAllProcessOutput();

    const auto cookie = signInCookie (s);
    const auto fixture = s.fixture();
    int checked = 0;

    for (const auto& product : *fixture["products"].getArray())
    {
        const int id = product["id"];
        const auto list = fetchBody (s, fileListUrl (s, id), cookie);
        ASSERT_EQ (list.status, 200) << id;
        const auto answer = jsonOf (list);
        ASSERT_TRUE (answer["files"].isArray());

        for (const auto& f : *answer["files"].getArray())
        {
            // The checksum goes through int64 so that values above the signed 32-bit range survive
            // the cast. The "urls" object is keyed by the decimal checksum.
            const auto crc = (uint32_t) (juce::int64) f["CRC32C"];
            const auto url = answer["urls"][juce::Identifier (juce::String (crc))].toString();
            // Only the last path segment of the Windows-style name appears in the address,
            // escaped.
            const auto name = f["NAME"].toString().replaceCharacter ('\\', '/').fromLastOccurrenceOf ("/", false, false);
            EXPECT_EQ (url, base + "/files/" + juce::String (id) + "/" + juce::String (crc) + "/" + juce::URL::addEscapeChars (name, false))
                << f["NAME"].toString();
            EXPECT_FALSE (url.contains ("?"));

            // Removing the base and unescaping turns the address into a relative path inside the
            // generated folder.
            const auto file = out.getChildFile (juce::URL::removeEscapeChars (url.fromFirstOccurrenceOf (base + "/", false, false)));
            juce::MemoryBlock bytes;
            ASSERT_TRUE (file.loadFileAsData (bytes)) << file.getFullPathName();
            EXPECT_EQ ((juce::int64) bytes.getSize(), (juce::int64) f["SIZE"]);
            EXPECT_EQ (crc32cOfBlock (bytes), crc);
            ++checked;
        }

        // The control dump names the same addresses.
        for (const auto& f : *productOf (fixture, id)["files"].getArray())
            EXPECT_TRUE (f["url"].toString().startsWith (base + "/files/" + juce::String (id) + "/"));
    }
    // Guards against the loop passing after checking almost nothing.
    EXPECT_GE (checked, 10);

    // Back to this server: keyed addresses that answer with the bytes.
    EXPECT_TRUE (s.control ("PUT", "/content-base", juce::JSON::parse (R"({"contentBase":null})"))["contentBase"].isVoid());
    const auto answer = jsonOf (fetchBody (s, fileListUrl (s, 230447), cookie));
    const auto first = answer["files"][0];
    const auto url = answer["urls"][juce::Identifier (first["CRC32C"].toString())].toString();
    EXPECT_TRUE (url.startsWith (s.baseUrl() + "/files/230447/")) << url;
    EXPECT_TRUE (url.contains ("?key="));
    // No cookie is sent: the key in the address is what the fetch relies on here.
    const auto content = fetchBody (s, url);
    EXPECT_EQ (content.status, 200);
    EXPECT_EQ ((juce::int64) content.crc, (juce::int64) first["CRC32C"]);
}

TEST (EmulatorDownloads, ManyFilesFixtureIsOneProductOfTenThousandSmallFiles)
{
    TestService s = makeService ("bench-many");
    ASSERT_SERVICE (s);

    const auto fixture = s.fixture();
    ASSERT_EQ (fixture["products"].size(), 1);
    const auto product = productOf (fixture, 900002);
    const auto* files = product["files"].getArray();
    ASSERT_NE (files, nullptr);
    ASSERT_EQ (files->size(), 10000);

    // The set proves that all 10000 names differ.
    std::set<juce::String> names;
    juce::int64 total = 0;
    for (const auto& f : *files)
    {
        const auto size = (juce::int64) f["size"];
        EXPECT_GE (size, 4096);
        EXPECT_LE (size, 40960);
        names.insert (f["name"].toString());
        total += size;
    }
    EXPECT_EQ (names.size(), 10000u);
    EXPECT_EQ ((juce::int64) product["totalLength"], total);

    const auto cookie = signInCookie (s);
    const auto list = jsonOf (fetchBody (s, fileListUrl (s, 900002), cookie));
    ASSERT_EQ (list["files"].size(), 10000);
    ASSERT_NE (list["urls"].getDynamicObject(), nullptr);
    // The addresses are keyed by checksum, so 10000 keys also means no two files share a checksum.
    EXPECT_EQ (list["urls"].getDynamicObject()->getProperties().size(), 10000); // one address per file
    EXPECT_EQ ((juce::int64) list["total_length"], total);

    // First, middle and last file, so the whole list is not fetched.
    for (int i : { 0, 4321, 9999 })
    {
        const auto f = list["files"][i];
        const auto got = fetchBody (s, list["urls"][juce::Identifier (f["CRC32C"].toString())].toString());
        ASSERT_EQ (got.status, 200);
        EXPECT_EQ ((juce::int64) got.body.size(), (juce::int64) f["SIZE"]);
        EXPECT_EQ ((juce::int64) got.crc, (juce::int64) f["CRC32C"]);
    }
}

// The file over 2 GiB is summed here as it arrives and never stored: its listed size, length header
// and checksum must all hold past the 32-bit boundary.
TEST (EmulatorDownloads, LargeFixtureFileOverTwoGiBArrivesWithItsListedChecksum)
{
    TestService s = makeService ("bench-large");
    ASSERT_SERVICE (s);

    const auto cookie = signInCookie (s);
    const auto list = jsonOf (fetchBody (s, fileListUrl (s, 900003), cookie));
    ASSERT_EQ (list["files"].size(), 2);
    const auto huge = list["files"][0];
    EXPECT_TRUE (huge["NAME"].toString().endsWith ("Huge.vxs"));
    const auto size = (juce::int64) huge["SIZE"];
    EXPECT_EQ (size, (juce::int64) 2147549183);
    EXPECT_EQ ((juce::int64) list["total_length"], size + (juce::int64) list["files"][1]["SIZE"]);

    const auto url = list["urls"][juce::Identifier (huge["CRC32C"].toString())].toString();
    ASSERT_TRUE (url.isNotEmpty());
    // keepBody is false, so only the count and the checksum are kept while about 2 GiB stream
    // past.
    const auto got = fetchBody (s, url, {}, {}, false);
    ASSERT_EQ (got.result, CURLE_OK) << curl_easy_strerror (got.result);
    EXPECT_EQ (got.status, 200);
    // Compares the header with the decimal form of the 64-bit size, which catches any 32-bit
    // truncation in the header.
    EXPECT_EQ (headerOf (got, "content-length"), juce::String (size));
    EXPECT_EQ (got.received, size);
    EXPECT_EQ ((juce::int64) got.crc, (juce::int64) huge["CRC32C"]);
    // Confirms the sink really held nothing back.
    EXPECT_TRUE (got.body.empty());

    // The server's own log must agree that every byte was sent and that the transfer completed.
    const auto log = s.requests ("content");
    ASSERT_FALSE (log.isEmpty());
    EXPECT_EQ ((juce::int64) log.getLast()["bytesSent"], size);
    EXPECT_TRUE ((bool) log.getLast()["completed"]);
}

TEST (EmulatorDownloads, DownloadsFixtureHasASecondMainProductAndSharedPaths)
{
    TestService s = makeService ("downloads");
    ASSERT_SERVICE (s);
    // A second service on the default fixture gives the baseline that the downloads fixture must
    // extend.
    TestService plain = makeService ("default");
    ASSERT_SERVICE (plain);

    const auto fixture = s.fixture();
    const auto base = plain.fixture();

    juce::StringArray vintrelMains;
    for (const auto& p : *fixture["products"].getArray())
        if (p["family"].toString() == "VINTREL" && p["category"].toString() == "main")
            vintrelMains.add (p["displayName"].toString());
    // The exact order matters: the first main product, then the second.
    EXPECT_EQ (vintrelMains, (juce::StringArray { "VINTREL", "VINTREL2" }));

    const auto second = productOf (fixture, 230448);
    EXPECT_EQ (second["installer"]["plugin"].toString(), "Vintrel");
    EXPECT_EQ (second["version"].toString(), productOf (fixture, 230447)["version"].toString());

    // path -> (size, crc) per product, to find paths that more than one product lists
    const auto fileOf = [] (const juce::var& product, const juce::String& suffix)
    {
        // Matches by name suffix and returns the first hit, or a void var if nothing matches.
        for (const auto& f : *product["files"].getArray())
            if (f["name"].toString().endsWith (suffix))
                return f;
        return juce::var();
    };

    // Each row names two products that must list the same path with identical size and checksum.
    const struct
    {
        int a, b;
        const char* path;
    } shared[] = {
        { 230447, 230448, "$vintrel$/Skins/Default/readme.txt" },
        { 240103, 240104, "$vintrel$/Samples/Shared/Common.vxs" },
    };

    for (const auto& c : shared)
    {
        const auto fa = fileOf (productOf (fixture, c.a), c.path);
        const auto fb = fileOf (productOf (fixture, c.b), c.path);
        ASSERT_TRUE (fa.isObject() && fb.isObject()) << c.path;
        EXPECT_EQ (fa["name"].toString(), fb["name"].toString());
        EXPECT_EQ ((juce::int64) fa["size"], (juce::int64) fb["size"]);
        EXPECT_EQ ((juce::int64) fa["crc32c"], (juce::int64) fb["crc32c"]) << "same bytes under the same path";
    }

    // Each sharing expansion has a sample of its own beside the shared one.
    EXPECT_TRUE (fileOf (productOf (fixture, 240103), "/Shared/A 01.vxs").isObject());
    EXPECT_TRUE (fileOf (productOf (fixture, 240104), "/Shared/B 01.vxs").isObject());

    // The default fixture is untouched, and its products are the same here.
    EXPECT_EQ (base["products"].size(), 6);
    EXPECT_EQ (fixture["products"].size(), 9);
    for (const auto& p : *base["products"].getArray())
    {
        const auto here = productOf (fixture, p["id"]);
        ASSERT_TRUE (here.isObject()) << (int) p["id"];
        // Compared as JSON text, which sidesteps how each side stores a large checksum.
        EXPECT_EQ (juce::JSON::toString (here["files"].getArray()->getFirst()["crc32c"]),
                   juce::JSON::toString (p["files"].getArray()->getFirst()["crc32c"]));
        EXPECT_EQ (here["files"].size(), p["files"].size());
    }
}

// File-list answers that carry JSON but no file list: an error status, or 200 without "files".
TEST (EmulatorDownloads, FileListFaultsAnswerJsonWithoutFiles)
{
    TestService s = makeService ("default");
    ASSERT_SERVICE (s);
    const auto cookie = signInCookie (s);

    // Each rule applies once ("times":1). The third rule has no status, so it answers 200 with
    // JSON that has no "files".
    const struct
    {
        const char* rule;
        long status;
    } cases[] = {
        { R"({"route":"filelist","status":401,"json":{"status":"error","message":"Not signed in"},"times":1})", 401 },
        { R"({"route":"filelist","status":500,"json":{"status":"error","message":"Internal error"},"times":1})", 500 },
        { R"({"route":"filelist","json":{"urls":{},"total_length":0},"times":1})", 200 },
    };

    for (const auto& c : cases)
    {
        // A positive return shows the rule was accepted.
        ASSERT_GT (s.addFault (c.rule), 0) << c.rule;
        const auto faulted = fetchBody (s, fileListUrl (s, 230447), cookie);
        EXPECT_EQ (faulted.status, c.status) << c.rule;
        // Even the error answers must be JSON by content type, so a client parses them instead of
        // treating them as a transport failure.
        EXPECT_TRUE (headerOf (faulted, "content-type").startsWith ("application/json")) << c.rule;
        const auto answer = jsonOf (faulted);
        EXPECT_TRUE (answer.isObject()) << c.rule;
        EXPECT_FALSE (answer.hasProperty ("files")) << c.rule;

        // Spent after one answer: the next one is the real list.
        const auto real = fetchBody (s, fileListUrl (s, 230447), cookie);
        EXPECT_EQ (real.status, 200);
        EXPECT_TRUE (jsonOf (real)["files"].isArray()) << c.rule;
    }
}
