// The emulator's demo and view-benchmark fixtures: the families and names the product pages need,
// purchase dates that follow the clock, every icon kind (good, missing, broken, absent, huge), plug-in
// header pictures, a product whose downloads share one throttled rate, the 5,000-product catalogue
// made by rule, and the home seeder that gives the demo installed, outdated and incompatible products.
// Driven with raw libcurl, like the smoke tests.
#include <gtest/gtest.h>

#include <core/Utilities.h>

#include "NetworkTestSupport.h"

#include "support/Process.h"
#include "support/TestEnvironment.h"
#include "support/TestService.h"

#include <juce_graphics/juce_graphics.h>

#include <curl/curl.h>
#include <webp/decode.h>

#include <chrono>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{
using tavrotest::TestService;

// This is a macro rather than a function so that a failing ASSERT returns from the test itself,
// printing the emulator's error text.
#define ASSERT_SERVICE(s) ASSERT_TRUE ((s).isValid()) << (s).error()

// Reply holds one transfer's result: the curl code, the HTTP status (0 when no answer came), the
// body and the raw header lines.
struct Reply
{
    CURLcode result = CURLE_OK;
    long status = 0;
    std::string body;
    std::vector<std::string> headers;
};

// This builds an easy handle without running it. The caller owns the handle and the header list,
// and both the list and postBody must outlive the transfer, because libcurl keeps those pointers
// instead of copying them.
CURL* makeEasy (const TestService& s, const juce::String& url, Reply& out, curl_slist*& headers, const juce::String& cookie = {},
                const std::string* postBody = nullptr)
{
    CURL* curl = curl_easy_init();
    curl_easy_setopt (curl, CURLOPT_URL, url.toRawUTF8());
    // Only the emulator's CA file is trusted for TLS.
    curl_easy_setopt (curl, CURLOPT_CAINFO, s.caFile().getFullPathName().toRawUTF8());
    // This asks for HTTP/2 over TLS, which the throttle test needs so that two transfers can share
    // one connection.
    curl_easy_setopt (curl, CURLOPT_HTTP_VERSION, (long) CURL_HTTP_VERSION_2TLS);
    curl_easy_setopt (curl, CURLOPT_TIMEOUT_MS, 120000L);
    // NOSIGNAL keeps libcurl from using signals for its timeouts, which is needed in a
    // multi-threaded test process.
    curl_easy_setopt (curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, nettest::appendBody);
    curl_easy_setopt (curl, CURLOPT_WRITEDATA, &out.body);
    curl_easy_setopt (curl, CURLOPT_HEADERFUNCTION, nettest::collectHeaderLines);
    curl_easy_setopt (curl, CURLOPT_HEADERDATA, &out.headers);
    if (cookie.isNotEmpty())
        headers = curl_slist_append (headers, ("Cookie: " + cookie).toRawUTF8());
    if (postBody != nullptr)
    {
        headers = curl_slist_append (headers, "Content-Type: application/x-www-form-urlencoded");
        curl_easy_setopt (curl, CURLOPT_POSTFIELDS, postBody->c_str());
        curl_easy_setopt (curl, CURLOPT_POSTFIELDSIZE, (long) postBody->size());
    }
    // This is set even when the list is null, which sends no extra headers.
    curl_easy_setopt (curl, CURLOPT_HTTPHEADER, headers);
    return curl;
}

// This runs one blocking transfer. The status is read even after a failed transfer and then stays
// 0.
Reply fetchReply (const TestService& s, const juce::String& url, const juce::String& cookie = {}, const std::string* postBody = nullptr)
{
    Reply out;
    curl_slist* headers = nullptr;
    CURL* curl = makeEasy (s, url, out, headers, cookie, postBody);
    out.result = curl_easy_perform (curl);
    curl_easy_getinfo (curl, CURLINFO_RESPONSE_CODE, &out.status);
    curl_slist_free_all (headers);
    curl_easy_cleanup (curl);
    return out;
}

// The text is decoded from UTF-8 with its explicit length. Text that is not valid JSON gives a
// void var, so later lookups read as empty.
juce::var jsonOf (const std::string& text) { return juce::JSON::parse (juce::String::fromUTF8 (text.data(), (int) text.size())); }

// This compares the part before the first ':' of each line, ignoring case, and returns the trimmed
// rest of the first match. An empty result means the header is absent, which the throttle checks
// rely on.
juce::String headerOf (const Reply& h, const juce::String& name)
{
    for (const auto& line : h.headers)
        if (juce::String (line).upToFirstOccurrenceOf (":", false, false).trim().equalsIgnoreCase (name))
            return juce::String (line).fromFirstOccurrenceOf (":", false, false).trim();
    return {};
}

// Signs in and returns the Cookie header value made from the answer's Set-Cookie lines.
juce::String sessionCookie (const TestService& s)
{
    // The form body starts with '&'. Both values are escaped, with spaces as '+', so unusual
    // characters in the credentials survive.
    const auto body = ("&username=" + juce::URL::addEscapeChars (s.email(), true) + "&password="
                       + juce::URL::addEscapeChars (s.password(), true)).toStdString();
    const auto h = fetchReply (s, s.baseUrl() + "/login/pellar/", {}, &body);
    juce::StringArray pairs;
    // Each Set-Cookie value is cut at its first ';' so only name=value is kept. For example,
    // "Set-Cookie: a=1; Path=/" becomes "a=1", and the pairs are joined with "; ".
    for (const auto& line : h.headers)
        if (juce::String (line).startsWithIgnoreCase ("set-cookie:"))
            pairs.add (juce::String (line).fromFirstOccurrenceOf (":", false, false).trim().upToFirstOccurrenceOf (";", false, false));
    return pairs.joinIntoString ("; ");
}

// Every catalogue entry by id.
std::map<int, juce::var> catalogueEntries (const juce::var& catalogue)
{
    std::map<int, juce::var> entries;
    for (const auto& key : *catalogue["families"].getArray())
        if (auto* categories = catalogue["data"][key.toString().toRawUTF8()].getDynamicObject())
            for (const auto& category : categories->getProperties())
                for (const auto& entry : *category.value.getArray())
                    entries[(int) entry["PRODUCT_ID"]] = entry;
    return entries;
}

std::map<int, juce::var> fixtureProducts (const juce::var& fixture)
{
    std::map<int, juce::var> products;
    for (const auto& p : *fixture["products"].getArray())
        products[(int) p["id"]] = p;
    return products;
}

// "YYYY-MM-DD" of the local day `days` before today, as the application reads purchase dates.
juce::String localDateDaysAgo (int days)
{
    const auto now = std::time (nullptr);
    std::tm t {};
    localtime_r (&now, &t);
    t.tm_mday -= days;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    std::mktime (&t);
    return juce::String::formatted ("%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

// The width and height a PNG's header announces, without decoding it.
std::pair<int, int> pngSize (const std::string& bytes)
{
    if (bytes.size() < 24 || bytes.compare (1, 3, "PNG") != 0)
        return { 0, 0 };
    const auto be32 = [&bytes] (size_t at)
    { return (int) (((uint32_t) (uint8_t) bytes[at] << 24) | ((uint32_t) (uint8_t) bytes[at + 1] << 16) | ((uint32_t) (uint8_t) bytes[at + 2] << 8) | (uint8_t) bytes[at + 3]); };
    return { be32 (16), be32 (20) };
}

// This tries a WebP header first, then any format JUCE can load, then an XML document whose root
// is svg.
bool decodesAsAnyPicture (const std::string& bytes)
{
    int w = 0, h = 0;
    if (WebPGetInfo ((const uint8_t*) bytes.data(), bytes.size(), &w, &h))
        return true;
    if (juce::ImageFileFormat::loadFrom (bytes.data(), bytes.size()).isValid())
        return true;
    const auto xml = juce::parseXML (juce::String::fromUTF8 (bytes.data(), (int) bytes.size()));
    return xml != nullptr && xml->hasTagName ("svg");
}

TestService::Options fixtureNamed (const char* name)
{
    TestService::Options o;
    o.fixture = name;
    return o;
}
} // namespace

TEST (EmulatorDemo, FamiliesAndNamesGiveThePagesSomethingToShow)
{
    TestService s (fixtureNamed ("demo"));
    ASSERT_SERVICE (s);
    const auto catalogue = jsonOf (fetchReply (s, s.baseUrl() + "/products/owned/", sessionCookie (s)).body);
    ASSERT_TRUE (catalogue["families"].isArray());
    ASSERT_EQ (catalogue["families"].size(), 4);

    std::map<juce::String, std::pair<int, int>> counts; // family -> plug-ins, expansions
    for (const auto& key : *catalogue["families"].getArray())
    {
        const auto name = catalogue["familyNames"][key.toString().toRawUTF8()].toString();
        const auto& data = catalogue["data"][key.toString().toRawUTF8()];
        // A missing category is a void var of size 0, so a family without plug-ins counts 0 and
        // not an error.
        counts[name] = { data["main"].size(), data["exp"].size() };
    }
    EXPECT_EQ (counts["VINTREL"].first, 1);
    EXPECT_GE (counts["VINTREL"].second, 14) << "the page must scroll";
    EXPECT_EQ (counts["TORVANE"], std::make_pair (1, 2));
    EXPECT_EQ (counts["KESTRA"].first, 0) << "a family of expansions only";
    EXPECT_GE (counts["KESTRA"].second, 2);
    EXPECT_EQ (counts["ORBIL"], std::make_pair (1, 0)) << "a plug-in only";

    const auto entries = catalogueEntries (catalogue);
    std::map<juce::String, juce::var> byName;
    // Display names key the map, so two entries with the same name would collapse into one.
    for (const auto& [id, e] : entries)
        byName[e["DISPLAY_NAME"].toString()] = e;

    // Natural order needs both, and the filter "Free" must keep both.
    ASSERT_EQ (byName.count ("Pad 2"), 1u);
    ASSERT_EQ (byName.count ("Pad 10"), 1u);
    EXPECT_TRUE ((bool) byName["Pad 2"]["FREE"]);
    EXPECT_TRUE ((bool) byName["Pad 10"]["FREE"]);
    // These names hold non-ASCII letters, written here as UTF-8 bytes.
    EXPECT_EQ (byName.count (juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9 Keys"))), 1u);
    EXPECT_EQ (byName.count (juce::String (juce::CharPointer_UTF8 ("\xc3\x9c" "ber Bass"))), 1u);

    int longNames = 0, incompatible = 0;
    for (const auto& [id, e] : entries)
    {
        // 80 characters is the length used to count names that cannot fit three lines of a card,
        // and MIN_WIN "13" marks the incompatible product.
        longNames += e["DISPLAY_NAME"].toString().length() >= 80 ? 1 : 0;
        incompatible += e["MIN_WIN"].toString() == "13" ? 1 : 0;
        for (const auto& parent : *e["PELLAR_PARENTS"].getArray())
            EXPECT_EQ (entries.count ((int) parent), 1u) << id << " names a parent the catalogue lacks";
    }
    EXPECT_EQ (longNames, 1) << "one name too long for three lines of a card";
    EXPECT_EQ (incompatible, 1) << "one product above every system's version";
    // The expansion 240101 names the plug-in 240100 as its first parent.
    EXPECT_EQ (entries.at (240101)["PELLAR_PARENTS"][0], juce::var (240100));
}

TEST (EmulatorDemo, PurchaseDatesAreCountedBackFromToday)
{
    TestService s (fixtureNamed ("demo"));
    ASSERT_SERVICE (s);
    const auto products = fixtureProducts (s.fixture());
    // Today's date is taken before and after the fetch. If the day changed in between, the server
    // may have counted from either day.
    const auto before = localDateDaysAgo (0);
    const auto entries = catalogueEntries (jsonOf (fetchReply (s, s.baseUrl() + "/products/owned/", sessionCookie (s)).body));
    const bool dayChanged = localDateDaysAgo (0) != before;

    std::set<int> daysSeen;
    for (const auto& [id, p] : products)
    {
        const auto sent = entries.at (id)["PAYMENT_DATE"].toString();
        // Products without paymentDaysAgo carry a fixed date, and here it is only required to be
        // non-empty.
        if (p["paymentDaysAgo"].isVoid())
        {
            EXPECT_FALSE (sent.isEmpty()) << id;
            continue;
        }
        const int days = (int) p["paymentDaysAgo"];
        daysSeen.insert (days);
        // Run across midnight, either day is right.
        if (dayChanged)
        {
            EXPECT_TRUE (sent == localDateDaysAgo (days) || sent == localDateDaysAgo (days - 1)) << id << ": " << sent;
        }
        else
        {
            EXPECT_EQ (sent, localDateDaysAgo (days)) << id;
        }
        // The fixture dump the service reports must agree with what the catalogue sent.
        EXPECT_EQ (p["paymentDate"].toString(), sent) << "the fixture dump says the same";
    }
    // 5, 30 and 31 days must all appear, so both sides of each date limit are present.
    for (const int edge : { 5, 30, 31 })
        EXPECT_EQ (daysSeen.count (edge), 1u) << edge << " days ago is missing: the NEW badge's edge";

    EXPECT_EQ (entries.at (240101)["PAYMENT_DATE"].toString(), "2023-05-01") << "fixed dates stay as written";
}

TEST (EmulatorDemo, IconKindsServeWhatTheyPromise)
{
    TestService s (fixtureNamed ("demo"));
    ASSERT_SERVICE (s);
    std::map<juce::String, int> kinds;

    for (const auto& [id, p] : fixtureProducts (s.fixture()))
    {
        const auto kind = p["iconKind"].toString();
        const auto logo = p["logo"].toString();
        ++kinds[kind];
        SCOPED_TRACE (juce::String (id) + " " + kind + " " + logo);

        // "none" means no logo path at all, so nothing is fetched.
        if (kind == "none")
        {
            EXPECT_TRUE (logo.isEmpty());
            continue;
        }
        ASSERT_TRUE (logo.startsWith ("/images/"));
        const auto h = fetchReply (s, s.baseUrl() + logo);

        // "missing" has a path that the server answers with 404.
        if (kind == "missing")
        {
            EXPECT_EQ (h.status, 404);
            continue;
        }
        ASSERT_EQ (h.status, 200);

        if (kind == "png")
        {
            const auto image = juce::ImageFileFormat::loadFrom (h.body.data(), h.body.size());
            ASSERT_TRUE (image.isValid());
            EXPECT_EQ (image.getWidth(), 256);
            EXPECT_EQ (image.getHeight(), 256);
            EXPECT_EQ (headerOf (h, "content-type"), "image/png");
        }
        else if (kind == "webp")
        {
            int w = 0, hgt = 0;
            // This decodes fully, not just the header, so a truncated WebP body fails. The pixel
            // buffer is released before the size checks.
            auto* pixels = WebPDecodeRGBA ((const uint8_t*) h.body.data(), h.body.size(), &w, &hgt);
            EXPECT_NE (pixels, nullptr);
            WebPFree (pixels);
            EXPECT_EQ (w, 256);
            EXPECT_EQ (hgt, 256);
        }
        else if (kind == "svg")
        {
            const auto xml = juce::parseXML (juce::String::fromUTF8 (h.body.data(), (int) h.body.size()));
            ASSERT_NE (xml, nullptr);
            EXPECT_TRUE (xml->hasTagName ("svg"));
            EXPECT_EQ (xml->getStringAttribute ("width"), "256");
            EXPECT_EQ (xml->getStringAttribute ("height"), "256");
        }
        else if (kind == "broken")
        {
            EXPECT_TRUE (logo.endsWith (".png")) << "named like a picture";
            EXPECT_EQ (headerOf (h, "content-type"), "image/png");
            EXPECT_FALSE (h.body.empty());
            EXPECT_FALSE (decodesAsAnyPicture (h.body));
        }
        else if (kind == "huge")
        {
            // Only the PNG header is read, so the 4000 × 4000 picture is checked without being
            // decoded.
            EXPECT_EQ (pngSize (h.body), std::make_pair (4000, 4000));
        }
        else
        {
            // Any kind not handled above fails the test, so a new kind in the fixture needs a case
            // here.
            ADD_FAILURE() << "unexpected icon kind";
        }
    }

    // The good formats appear at least twice each; every faulty kind appears exactly once.
    for (const auto* kind : { "png", "webp", "svg" })
        EXPECT_GE (kinds[kind], 2) << kind;
    for (const auto* kind : { "none", "broken", "missing", "huge" })
        EXPECT_EQ (kinds[kind], 1) << kind;
}

TEST (EmulatorDemo, PluginHeadersHaveScreenshotsLogosAndDescriptions)
{
    TestService s (fixtureNamed ("demo"));
    ASSERT_SERVICE (s);
    int plugins = 0, longDescriptions = 0, shortDescriptions = 0;

    for (const auto& [id, p] : fixtureProducts (s.fixture()))
    {
        // Only the plug-ins, the "main" category, have header pictures and descriptions.
        if (p["category"].toString() != "main")
            continue;
        ++plugins;
        SCOPED_TRACE (id);
        const auto shot = fetchReply (s, s.baseUrl() + p["pellarScreenshot"].toString());
        ASSERT_EQ (shot.status, 200);
        const auto image = juce::ImageFileFormat::loadFrom (shot.body.data(), shot.body.size());
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), 640);
        EXPECT_EQ (image.getHeight(), 360);

        const auto logo = fetchReply (s, s.baseUrl() + p["pellarLogo"].toString());
        ASSERT_EQ (logo.status, 200);
        EXPECT_TRUE (decodesAsAnyPicture (logo.body));

        // fromLines splits on line breaks, so this counts the description's lines as written.
        const auto lines = juce::StringArray::fromLines (p["pellarDescription"].toString()).size();
        EXPECT_GE (lines, 3);
        longDescriptions += lines >= 12 ? 1 : 0;
        shortDescriptions += lines <= 4 ? 1 : 0;
    }
    EXPECT_EQ (plugins, 3);
    EXPECT_GE (longDescriptions, 1) << "one beyond the header's line cap";
    EXPECT_GE (shortDescriptions, 1);
}

TEST (EmulatorDemo, TheThrottledProductTakesAboutTwentyFiveSeconds)
{
    TestService s (fixtureNamed ("demo"));
    ASSERT_SERVICE (s);
    const auto products = fixtureProducts (s.fixture());
    int throttled = 0;

    for (const auto& [id, p] : products)
    {
        // A missing or zero throttle means the product is not slowed down.
        const auto rate = (double) p["throttle"];
        if (rate <= 0)
            continue;
        ++throttled;
        // The total length divided by the rate gives the download time; for example, 2,500,000
        // bytes at 100,000 bytes per second take 25 s.
        const auto seconds = (double) (juce::int64) p["totalLength"] / rate;
        EXPECT_GE (seconds, 20.0) << id;
        EXPECT_LE (seconds, 30.0) << id;
        EXPECT_GE (p["files"].size(), 4) << "several files, so the bytes and the file count part";

        // The smallest file is enough to see the rate the answer announces.
        juce::var smallest;
        // This picks the file with the fewest bytes, so checking the header costs the least time
        // at the throttled rate.
        for (const auto& f : *p["files"].getArray())
            if (smallest.isVoid() || (juce::int64) f["size"] < (juce::int64) smallest["size"])
                smallest = f;
        const auto h = fetchReply (s, smallest["url"].toString());
        ASSERT_EQ (h.status, 200);
        EXPECT_EQ ((juce::int64) h.body.size(), (juce::int64) smallest["size"]);
        // The header carries the rate as a whole number of bytes per second.
        EXPECT_EQ (headerOf (h, "x-throttle-bytes-per-second"), juce::String ((juce::int64) rate));
    }
    EXPECT_EQ (throttled, 1);

    // Nothing else is slowed down.
    const auto& other = products.at (240100)["files"][0];
    // 240100's first file is the unthrottled comparison: its answer has no throttle header.
    EXPECT_EQ (headerOf (fetchReply (s, other["url"].toString()), "x-throttle-bytes-per-second"), "");
}

TEST (EmulatorThrottle, AllFilesOfAProductShareOneRate)
{
    constexpr int rate = 400000, fileSize = 200000;
    TestService::Options o;
    // RATE and SIZE are placeholders replaced as text before parsing. Product 1001 has two
    // throttled files and 1002 one unthrottled file.
    o.inlineFixture = juce::JSON::parse (juce::String (R"({"name":"throttle","families":[{"key":"1","name":"VINTREL","products":[
        {"id":1001,"category":"exp","displayName":"Slow","throttle":RATE,
         "files":[{"name":"$vintrel$/Samples/a.wav","size":SIZE},{"name":"$vintrel$/Samples/b.wav","size":SIZE}]},
        {"id":1002,"category":"exp","displayName":"Fast","files":[{"name":"$vintrel$/Samples/c.wav","size":SIZE}]}]}]})")
                                             .replace ("RATE", juce::String (rate)).replace ("SIZE", juce::String (fileSize)));
    TestService s (o);
    ASSERT_SERVICE (s);
    const auto products = fixtureProducts (s.fixture());
    ASSERT_EQ ((int) products.at (1001)["throttle"], rate);

    // Both files at once, on one connection.
    CURLM* multi = curl_multi_init();
    // Multiplexing plus PIPEWAIT on each handle makes the second transfer wait for the first one's
    // connection, so both run over one HTTP/2 connection.
    curl_multi_setopt (multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    std::vector<Reply> results (2);
    std::vector<curl_slist*> lists (2, nullptr);
    std::vector<CURL*> easies;
    for (size_t i = 0; i < 2; ++i)
    {
        easies.push_back (makeEasy (s, products.at (1001)["files"][(int) i]["url"].toString(), results[i], lists[i]));
        curl_easy_setopt (easies.back(), CURLOPT_PIPEWAIT, 1L);
        curl_multi_add_handle (multi, easies.back());
    }
    const auto started = std::chrono::steady_clock::now();
    int running = 0;
    // The loop runs until both transfers end, polling for up to 100 ms between steps.
    do
    {
        curl_multi_perform (multi, &running);
        if (running > 0)
            curl_multi_poll (multi, nullptr, 0, 100, nullptr);
    } while (running > 0);
    const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    for (size_t i = 0; i < 2; ++i)
    {
        // Each handle leaves the multi handle before it is cleaned up. Its body must match the
        // fixture's crc32c, so throttling does not alter the bytes.
        curl_multi_remove_handle (multi, easies[i]);
        curl_easy_cleanup (easies[i]);
        curl_slist_free_all (lists[i]);
        EXPECT_EQ (crc32cExtend (0, results[i].body.data(), results[i].body.size()),
                   (uint32_t) (juce::int64) products.at (1001)["files"][(int) i]["crc32c"]);
        EXPECT_EQ (headerOf (results[i], "x-throttle-bytes-per-second"), juce::String (rate));
    }
    curl_multi_cleanup (multi);

    // A lower bound only, which load can never break: one rate for both files needs the time of both;
    // a rate per answer would be done in half of it.
    EXPECT_GE (elapsed, 0.9 * 2 * fileSize / rate);

    // Every request logged on the content route, which includes both files, must name the rate it
    // applied.
    for (const auto& e : s.requests ("content"))
        EXPECT_EQ ((int) e["throttle"], rate) << "the log names the rate applied";

    const auto fast = fetchReply (s, products.at (1002)["files"][0]["url"].toString());
    EXPECT_EQ (headerOf (fast, "x-throttle-bytes-per-second"), "");
    // The last logged content request is the fast file's, and it carries no throttle field.
    EXPECT_TRUE (s.requests ("content").getLast()["throttle"].isVoid());
}

TEST (EmulatorBenchViews, FiveThousandProductsInTenFamiliesMadeByRule)
{
    // The bench-views fixture builds its catalogue by rule and needs no fixture file.
    TestService s (fixtureNamed ("bench-views"));
    ASSERT_SERVICE (s);
    const auto catalogue = jsonOf (fetchReply (s, s.baseUrl() + "/products/owned/", sessionCookie (s)).body);
    ASSERT_EQ (catalogue["families"].size(), 10);

    int total = 0, largest = 0;
    std::set<int> ids;
    std::set<juce::String> names;
    std::map<juce::String, int> iconKinds;
    for (const auto& key : *catalogue["families"].getArray())
    {
        const auto& data = catalogue["data"][key.toString().toRawUTF8()];
        EXPECT_EQ (data["main"].size(), 1) << key.toString();
        // The largest expansion list decides how long the biggest family page gets.
        largest = std::max (largest, data["exp"].size());
        for (const auto* category : { "main", "exp" })
            for (const auto& e : *data[category].getArray())
            {
                ++total;
                ids.insert ((int) e["PRODUCT_ID"]);
                names.insert (e["DISPLAY_NAME"].toString());
                // The icon kind is counted by the LOGO path's extension, the text after the last
                // '.'.
                ++iconKinds[e["LOGO"].toString().fromLastOccurrenceOf (".", false, false)];
            }
    }
    EXPECT_EQ (total, 5000);
    EXPECT_EQ (largest, 4000) << "one family page of 4,000 expansions";
    EXPECT_EQ (ids.size(), 5000u);
    EXPECT_EQ (names.size(), 5000u);
    for (const auto* kind : { "png", "webp", "svg" })
        EXPECT_GT (iconKinds[kind], 1000) << kind;

    // Every product has a file of its own, so each can be verified and downloaded.
    std::set<juce::String> paths;
    const auto fixture = s.fixture();
    // File names must be unique across the whole fixture, so no two products share bytes on disk.
    for (const auto& p : *fixture["products"].getArray())
    {
        ASSERT_GT ((juce::int64) p["totalLength"], 0) << (int) p["id"];
        for (const auto& f : *p["files"].getArray())
            EXPECT_TRUE (paths.insert (f["name"].toString()).second) << f["name"].toString();
    }

    // And its icons are served.
    const auto entries = catalogueEntries (catalogue);
    // These ids are spread across the catalogue, so icons from its start, middle and end are
    // fetched.
    for (const int id : { 700001, 702000, 704000 })
    {
        const auto h = fetchReply (s, s.baseUrl() + entries.at (id)["LOGO"].toString());
        EXPECT_EQ (h.status, 200) << id;
        EXPECT_TRUE (decodesAsAnyPicture (h.body)) << id;
    }
}

//==============================================================================
namespace
{
// TAVRO_SOURCE_DIR must be defined when building, and the seeder script is found under it.
juce::File sourceDir() { return juce::File (TAVRO_SOURCE_DIR); }

// This runs the seeder with node through env in the current environment, with the extra arguments
// appended. Stderr is discarded, and stdout becomes the output that the test parses as JSON.
tavrotest::ProcessResult runSeeder (const std::vector<std::string>& extra)
{
    std::vector<std::string> args { "/usr/bin/env", "node",
                                    sourceDir().getChildFile ("tools/content-service/seed-demo-home.js").getFullPathName().toStdString() };
    args.insert (args.end(), extra.begin(), extra.end());
    tavrotest::Redirections io;
    io.stderrToNull = true;
    return tavrotest::runProcess (args, tavrotest::currentEnvironment(), io);
}

juce::var readJsonFile (const juce::File& file) { return juce::JSON::parse (file.loadFileAsString()); }

// The modification time is read with millisecond precision through stat's st_mtim. If stat fails,
// the zeroed struct gives 0.
juce::int64 modificationMs (const juce::File& file)
{
    struct stat info {};
    ::stat (file.getFullPathName().toRawUTF8(), &info);
    return (juce::int64) info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1000000;
}

// This drops the first path segment, for example "$vintrel$/Samples/a.wav" becomes
// "Samples/a.wav", and places the rest under the family's library folder.
juce::File libraryFile (const juce::File& library, const juce::String& listed)
{
    return library.getChildFile (listed.fromFirstOccurrenceOf ("/", false, false));
}
} // namespace

TEST (EmulatorDemoHome, SeedWritesInstalledOutdatedAndIncompatibleState)
{
    TestService s (fixtureNamed ("demo"));
    ASSERT_SERVICE (s);
    const auto products = fixtureProducts (s.fixture());
    const auto home = juce::File (juce::String (tavrotest::homeFolder())).getChildFile ("demo home");
    // The home is removed first, so files left by an earlier run cannot make the checks pass.
    home.deleteRecursively();

    // What else is in the settings stays.
    const auto settings = home.getChildFile (".config/Tavro/pellar/settings.json");
    ASSERT_TRUE (settings.getParentDirectory().createDirectory());
    // A setting the seeder does not write must survive, which shows that it merges into the
    // existing file.
    ASSERT_TRUE (settings.replaceWithText (R"({"eula_version": 1234})"));

    const auto run = runSeeder ({ "--home", home.getFullPathName().toStdString() });
    ASSERT_TRUE (run.started);
    ASSERT_EQ (run.status, 0);
    // The seeder prints a JSON summary listing the product ids for each role.
    const auto summary = jsonOf (run.output);
    EXPECT_EQ (summary["installed"], juce::var (juce::Array<juce::var> { 240100, 240101 }));
    EXPECT_EQ (summary["outdated"], juce::var (juce::Array<juce::var> { 240104, 227757 }));
    EXPECT_EQ (summary["incompatible"], juce::var (juce::Array<juce::var> { 240115 }));
    EXPECT_EQ (products.at (240115)["minWin"].toString(), "13");

    EXPECT_EQ ((int) readJsonFile (settings)["eula_version"], 1234);
    EXPECT_FALSE ((bool) readJsonFile (settings)["autoupdate"]) << "or the outdated product would be repaired at start";

    // Each family's settings name its library in the home, where the files are.
    std::map<juce::String, juce::File> libraries;
    // Each family's settings live in Documents/Tavro under the family's lower-case name, and its
    // library is "<FAMILY> library" under Tavro in the home.
    for (const auto* family : { "VINTREL", "TORVANE", "KESTRA", "ORBIL" })
    {
        const auto familySettings = readJsonFile (home.getChildFile ("Documents/Tavro").getChildFile (juce::String (family).toLowerCase()).getChildFile ("settings.json"));
        libraries[family] = juce::File (familySettings["library_folder"].toString());
        EXPECT_EQ (libraries[family], home.getChildFile ("Tavro").getChildFile (juce::String (family) + " library"));
        EXPECT_TRUE (libraries[family].isDirectory()) << family;
        EXPECT_TRUE ((bool) familySettings["deep_verified"]) << family << ": no first run over the demo's first page";
    }

    // Installed: every file with its listed bytes and time; outdated: some of them; the rest: none.
    const auto presentFiles = [&] (int id)
    {
        // Installer files are skipped. Each content file present must match its listed size,
        // crc32c and modification time, and the count of those present is returned.
        const auto& p = products.at (id);
        int present = 0;
        for (const auto& f : *p["files"].getArray())
        {
            if ((bool) f["installer"])
                continue;
            const auto file = libraryFile (libraries[p["family"].toString()], f["name"].toString());
            if (! file.existsAsFile())
                continue;
            ++present;
            juce::MemoryBlock bytes;
            file.loadFileAsData (bytes);
            EXPECT_EQ ((juce::int64) bytes.getSize(), (juce::int64) f["size"]) << file.getFullPathName();
            EXPECT_EQ (crc32cExtend (0, bytes.getData(), bytes.getSize()), (uint32_t) (juce::int64) f["crc32c"]) << file.getFullPathName();
            EXPECT_EQ (modificationMs (file), juce::Time::fromISO8601 (f["mtime"].toString()).toMilliseconds()) << file.getFullPathName();
        }
        return present;
    };
    // This counts the content files listed for a product, skipping installers, which is what a
    // complete install must contain.
    const auto contentFiles = [&] (int id)
    {
        int n = 0;
        for (const auto& f : *products.at (id)["files"].getArray())
            n += (bool) f["installer"] ? 0 : 1;
        return n;
    };
    for (const int id : { 240100, 240101, 227757 })
        EXPECT_EQ (presentFiles (id), contentFiles (id)) << id;
    // The outdated expansion has exactly three of its files, fewer than a full install.
    EXPECT_EQ (presentFiles (240104), 3);
    EXPECT_LT (presentFiles (240104), contentFiles (240104));
    // These products must have no files at all.
    for (const int id : { 240103, 240114, 240115, 230447, 250001 })
        EXPECT_EQ (presentFiles (id), 0) << id;

    // The outdated plug-in: its files where the application looks, an older version recorded.
    for (const auto* path : { ".vst/Torvane.dll", ".vst3/Torvane.vst3", ".aax/Torvane.aaxplugin/Contents/x64/Torvane.aaxplugin" })
        EXPECT_TRUE (home.getChildFile (path).existsAsFile()) << path;
    // The recorded version is older than the one the fixture lists, which is what makes Torvane
    // outdated.
    const auto torvane = readJsonFile (home.getChildFile ("Documents/Tavro/torvane/settings.json"));
    EXPECT_EQ (torvane["version"].toString(), "2.0.4");
    EXPECT_NE (torvane["version"].toString(), products.at (227757)["version"].toString());
    // Only the outdated plug-in gets plug-in files.
    EXPECT_FALSE (home.getChildFile (".vst/Vintrel.dll").exists());

    // The state file shows the roles before the first verification ends.
    std::map<int, int> states;
    // Judging by the roles, status 3 marks installed, 4 outdated and 5 incompatible products.
    const auto remembered = readJsonFile (home.getChildFile (".config/Tavro/pellar/lastKnownState.json"));
    ASSERT_TRUE (remembered.isArray());
    for (const auto& e : *remembered.getArray())
        states[(int) e["id"]] = (int) e["status"];
    EXPECT_EQ (states, (std::map<int, int> { { 240100, 3 }, { 240101, 3 }, { 240104, 4 }, { 227757, 4 }, { 240115, 5 } }));
    struct stat info {};
    // The application's config folder must be readable by its owner only.
    ASSERT_EQ (::stat (home.getChildFile (".config/Tavro/pellar").getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);

    // A second run gives the same home; --keep-auto-update leaves that setting alone.
    const auto again = runSeeder ({ "--home", home.getFullPathName().toStdString(), "--keep-auto-update" });
    // Running the seeder a second time over the same home must give the same file list and leave
    // the partial install at three files.
    EXPECT_EQ (again.status, 0);
    EXPECT_EQ (jsonOf (again.output)["files"], summary["files"]);
    EXPECT_EQ (presentFiles (240104), 3);

    // A home whose documents folder is elsewhere gets the family settings where the application looks.
    const auto fresh = home.getSiblingFile ("demo home 2");
    fresh.deleteRecursively();
    ASSERT_TRUE (fresh.getChildFile (".config").createDirectory());
    // The documents folder is moved to $HOME/Dokumente, and the seeder must follow that setting.
    ASSERT_TRUE (fresh.getChildFile (".config/user-dirs.dirs").replaceWithText ("XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"));
    EXPECT_EQ (runSeeder ({ "--home", fresh.getFullPathName().toStdString(), "--keep-auto-update" }).status, 0);
    // With --keep-auto-update on a fresh home, the autoupdate key is never written.
    EXPECT_TRUE (readJsonFile (fresh.getChildFile (".config/Tavro/pellar/settings.json"))["autoupdate"].isVoid());
    EXPECT_TRUE (fresh.getChildFile ("Dokumente/Tavro/vintrel/settings.json").existsAsFile());
    EXPECT_FALSE (fresh.getChildFile ("Documents").exists());

    // Without --home the seeder refuses to run.
    EXPECT_NE (runSeeder ({}).status, 0) << "no home given";
}
