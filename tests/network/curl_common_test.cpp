// The pure helpers of the HTTP layer: time-out mapping, log addresses, header parsing, the shared holder.
#include <Network/CurlCommon.h>
#include <Network/CurlManager.h>

#include <gtest/gtest.h>

#include <thread>

using namespace Tavro;

TEST (CurlCommon, ConnectTimeoutMapsToWholeSecondsOrNone)
{
    struct Case
    {
        int ms;
        std::optional<long> seconds;
    };
    const Case cases[] = {
        { 0, 5000L },   // none named: libcurl gets a very long connect time-out
        { 1, 1L },
        { 999, 1L },
        { 1000, 1L },
        { 1001, 2L },
        { 1500, 2L },
        { 3000, 3L },
        { 30000, 30L },
        { -1, std::nullopt }, // no connect time-out and no low-speed limit
        { -5000, std::nullopt },
    };

    for (const auto& c : cases)
        EXPECT_EQ (curlcommon::connectTimeoutSeconds (c.ms), c.seconds) << c.ms << " ms";
}

// The floor a test sets lengthens a limit but never turns "none" into one; 0 gives the program's own.
TEST (CurlCommon, ATestsConnectTimeoutFloorOnlyLengthensLimits)
{
    Tavro::testing::setMinimumConnectTimeoutForTesting (30);
    EXPECT_EQ (curlcommon::connectTimeoutForCurl (3), 30L);
    EXPECT_EQ (curlcommon::connectTimeoutForCurl (5000), 5000L);
    EXPECT_EQ (curlcommon::connectTimeoutForCurl (0), 0L);

    Tavro::testing::setMinimumConnectTimeoutForTesting (0);
    EXPECT_EQ (curlcommon::connectTimeoutForCurl (3), 3L);
}

TEST (CurlCommon, LogAddressesCarryNoQueryFragmentOrCredentials)
{
    const std::pair<const char*, const char*> cases[] = {
        { "https://h.example/files/a.bin?token=secret&x=1", "https://h.example/files/a.bin" },
        { "https://h.example/p#frag", "https://h.example/p" },
        { "https://user:pw@h.example:8443/p?q", "https://h.example:8443/p" },
        { "https://h.example", "https://h.example" },
        { "https://h.example/a@b/c", "https://h.example/a@b/c" }, // an "@" in the path is not user information
    };

    for (const auto& [in, out] : cases)
        EXPECT_EQ (curlcommon::urlForLog (juce::String (in)), out) << in;

    const auto withParameters = juce::URL ("https://h.example/p").withParameter ("session", "secret");
    EXPECT_EQ (curlcommon::urlForLog (withParameters), "https://h.example/p");
}

TEST (CurlCommon, HeaderParsingJoinsRepeatedKeysAndIgnoresCase)
{
    const auto headers = curlcommon::parseHttpHeaders ("Content-Type: text/plain\r\n"
                                                       "Set-Cookie: a=1\r\n"
                                                       "set-cookie: b=2\r\n"
                                                       "X-Empty: \r\n"
                                                       "X-Empty: later\r\n"
                                                       "NoSeparator\r\n"
                                                       "\r\n");

    EXPECT_EQ (headers["content-type"], "text/plain");
    EXPECT_EQ (headers["SET-COOKIE"], "a=1,b=2");
    EXPECT_EQ (headers["x-empty"], "later");
    EXPECT_TRUE (headers.containsKey ("NoSeparator"));
    EXPECT_EQ (headers["NoSeparator"], "");
}

// HTTP lets white space after the colon out and adds it before the value's end: the name is the text
// before the colon, the value what lies between the blanks around it.
TEST (CurlCommon, HeaderParsingTakesAnyWhiteSpaceAroundTheValue)
{
    const struct
    {
        const char* line;
        const char* name;
        const char* value;
    } cases[] = {
        { "Content-Encoding:gzip", "content-encoding", "gzip" },
        { "Content-Encoding: gzip", "content-encoding", "gzip" },
        { "Content-Encoding:\t  gzip \t", "content-encoding", "gzip" },
        { "Content-Length:1234", "content-length", "1234" },
        { "Location:https://h.example/a:b", "location", "https://h.example/a:b" },
        { "X-Inner: a  b", "x-inner", "a  b" },
        { "X-Blank:   ", "x-blank", "" },
        { "X-Bare:", "x-bare", "" },
    };

    for (const auto& c : cases)
    {
        const auto headers = curlcommon::parseHttpHeaders (juce::String (c.line) + "\r\n\r\n");
        EXPECT_EQ (headers.size(), 1) << c.line;
        EXPECT_TRUE (headers.containsKey (c.name)) << c.line;
        EXPECT_EQ (headers[c.name], c.value) << c.line;
    }

    // The encoding is seen whatever the spacing, so the encoded length is never taken for the body's.
    const auto packed = curlcommon::parseHttpHeaders ("HTTP/1.1 200 OK\r\nContent-Encoding:gzip\r\nContent-Length:10\r\nSet-Cookie:a=1\r\nset-cookie:  b=2\r\n\r\n");
    EXPECT_EQ (packed["content-encoding"], "gzip");
    EXPECT_EQ (packed["content-length"], "10");
    EXPECT_EQ (packed["set-cookie"], "a=1,b=2");
}

// Header lines as RFC 9112 reads them: a fold continues the value before it after one space; a name
// with white space before its colon, or lengths that differ, refuse the whole block with the reason,
// and a length repeated alike is one length.
TEST (CurlCommon, HeaderLinesAreReadAsRfc9112SaysOrRefusedWithTheirCause)
{
    const struct
    {
        const char* what;
        const char* lines;
        const char* name;       // nullptr: the block is refused
        const char* value;      // or the refusal's cause
    } cases[] = {
        { "a folded line", "X-Long: a\r\n  b\r\n", "x-long", "a b" },
        { "a fold by a tab, blanks around it", "X-Long: a \r\n\t b \r\n\t\tc\r\n", "x-long", "a b c" },
        { "a fold of a repeated name", "X-Multi: a\r\nX-Multi: b\r\n c\r\n", "x-multi", "a,b c" },
        { "a fold after an empty value", "X-Multi: a\r\nX-Multi:\r\n b\r\n", "x-multi", "a,b" },
        { "an empty fold", "X-Long: a\r\n \r\n", "x-long", "a" },
        { "a blank line before any field", " stray\r\nX-After: 1\r\n", "x-after", "1" },
        { "the same length twice", "Content-Length: 10\r\ncontent-length: 10\r\n", "content-length", "10" },
        { "the same length as a list", "Content-Length: 10, 10\r\n", "content-length", "10" },
        { "a space before the colon", "Content-Length : 10\r\n", nullptr, "white space between the name \"Content-Length\" and its colon" },
        { "a tab before the colon", "X-Name\t: v\r\n", nullptr, "white space between the name \"X-Name\" and its colon" },
        { "two different lengths", "Content-Length: 10\r\nContent-Length: 20\r\n", nullptr, "different lengths in Content-Length: \"10\" and \"20\"" },
        { "two different lengths in a list", "Content-Length: 10,20\r\n", nullptr, "different lengths in Content-Length: \"10\" and \"20\"" },
        { "a control in a refused name", "X\x1b[2J : v\r\n", nullptr, "white space between the name \"X\\x1B[2J\" and its colon" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::String refusal;
        const auto headers = curlcommon::parseHttpHeaders (juce::String (c.lines) + "Content-Type: text/plain\r\n\r\n", &refusal);

        if (c.name == nullptr)
        {
            EXPECT_EQ (refusal, c.value);
            EXPECT_EQ (headers.size(), 0);
            continue;
        }

        EXPECT_EQ (refusal, "");
        EXPECT_EQ (headers[c.name], c.value);
        EXPECT_EQ (headers["content-type"], "text/plain");
        EXPECT_FALSE (headers.getAllKeys().joinIntoString ("|").containsAnyOf (" \t")) << headers.getAllKeys().joinIntoString ("|");
    }
}

// Only the HTTP/2 layer's refusal of a header block is told as that; a network fault stays one.
TEST (CurlCommon, AHeaderBlockRefusedByHttp2IsToldApartFromNetworkFaults)
{
    const auto refusal = "h2_process_pending_input: nghttp2_session_mem_recv() returned -902:The user callback function failed";

    EXPECT_TRUE (curlcommon::headersRefusedByHttp2 (CURLE_RECV_ERROR, refusal));
    EXPECT_TRUE (curlcommon::headersRefusedByHttp2 (CURLE_HTTP2, refusal));
    EXPECT_FALSE (curlcommon::headersRefusedByHttp2 (CURLE_OK, refusal));
    EXPECT_FALSE (curlcommon::headersRefusedByHttp2 (CURLE_COULDNT_CONNECT, refusal));
    EXPECT_FALSE (curlcommon::headersRefusedByHttp2 (CURLE_RECV_ERROR, "Connection died, tried 5 times before giving up"));
    EXPECT_FALSE (curlcommon::headersRefusedByHttp2 (CURLE_RECV_ERROR, "OpenSSL SSL_read: error:0A000126:SSL routines::unexpected eof while reading, errno 0"));
    EXPECT_FALSE (curlcommon::headersRefusedByHttp2 (CURLE_HTTP2_STREAM, "HTTP/2 stream 1 was not closed cleanly: INTERNAL_ERROR (err 2)"));
    EXPECT_FALSE (curlcommon::headersRefusedByHttp2 (CURLE_RECV_ERROR, ""));
}

// Half a million distinct names (about 8 MB of lines) parse in seconds when each line costs its own length;
// a search of the names seen so far at each line would take hours, far past this file's time-out on any
// machine.
TEST (CurlCommon, HeaderParsingCostsTheLengthOfTheLinesWhateverTheirNames)
{
    constexpr int names = 500 * 1000;
    std::string bytes;
    bytes.reserve ((size_t) names * 20);

    for (int i = 0; i < names; ++i)
        bytes.append ("X-Name-").append (std::to_string (i)).append (": ").append (std::to_string (i % 97)).append ("\r\n");

    bytes += "x-name-0: again\r\n\r\n";
    const auto headers = curlcommon::parseHttpHeaders (curlcommon::bytesToText (bytes.data(), bytes.size()));

    ASSERT_EQ (headers.size(), names);
    EXPECT_EQ (headers["X-NAME-0"], "0,again");
    EXPECT_EQ (headers["x-name-499999"], juce::String (499999 % 97));
    EXPECT_EQ (headers["X-Name-250000"], juce::String (250000 % 97));
}

TEST (CurlCommon, RetryDelaysGrowAndStayShort)
{
    int previous = 0;
    for (int retry = 1; retry <= 12; ++retry)
    {
        const auto delay = curlcommon::retryDelayMs (retry);
        EXPECT_GE (delay, previous);
        EXPECT_GT (delay, 0);
        EXPECT_LE (delay, 2000);
        previous = delay;
    }
    EXPECT_LT (curlcommon::retryDelayMs (1), curlcommon::retryDelayMs (3));
}

TEST (CurlManager, OneHolderWhileReferencedAndAFreshOneAfterwards)
{
    std::shared_ptr<CurlManager> a, b;
    std::thread t1 ([&] { a = getSharedCurlManager(); });
    std::thread t2 ([&] { b = getSharedCurlManager(); });
    t1.join();
    t2.join();

    ASSERT_NE (a, nullptr);
    EXPECT_EQ (a, b);

    std::weak_ptr<CurlManager> old = a;
    a.reset();
    b.reset();
    EXPECT_TRUE (old.expired());

    auto fresh = getSharedCurlManager();
    ASSERT_NE (fresh, nullptr);
    EXPECT_EQ (fresh, getSharedCurlManager());
}

TEST (CurlManager, VersionTextsNameLibcurl)
{
    const auto version = getCurlVersionString();
    EXPECT_TRUE (version.startsWith ("curl "));
    EXPECT_FALSE (version.contains ("-DEV"));
    EXPECT_EQ (curlcommon::defaultUserAgent(), "curl/" + curlcommon::libcurlVersion());
}
