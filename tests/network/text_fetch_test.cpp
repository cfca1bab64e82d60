// Texts read whole (the version history) are decoded by the validating decoder alone: bytes that are
// not UTF-8 are no text, and the log says why. What is text comes with its controls escaped.
#include <Network/TextFetch.h>

#include "NetworkTestSupport.h"

#include <gtest/gtest.h>

TEST (TextFetchDecoding, AnswersAreUtf8TextOrNone)
{
    tavrotest::TestService service;
    ASSERT_TRUE (service.isValid()) << service.error();

    struct Case
    {
        const char* name;
        std::string bytes;
        juce::String text;  // empty: refused, with a log line
    };

    const Case cases[] = {
        { "plain", "## 1.2.0\n- Gr\xc3\xbc\xc3\x9f" "e", juce::String (juce::CharPointer_UTF8 ("## 1.2.0\n- Gr\xc3\xbc\xc3\x9f" "e")) },
        { "a byte order mark", "\xef\xbb\xbf## 1.2.0", "## 1.2.0" },
        { "Latin-1", "## 1.2.0 J\xfcrgen", {} },
        { "a cut-off character at the end", "## 1.2.0 \xe2\x80", {} },
        { "an over-long slash", "## 1.2.0 \xc0\xaf", {} },
        { "a surrogate", "## 1.2.0 \xed\xa0\x80", {} },
        // Markdown keeps its lines, tabs and backslash escapes; the controls of a terminal or of the text's
        // direction are escaped.
        { "controls in Markdown", "## 1.2.0\r\n- \\*a\\*\tb\x1b[31m\a\xc2\x85\xe2\x80\xa8\xe2\x80\xae\xe2\x80\x8e",
          "## 1.2.0\r\n- \\*a\\*\tb\\x1B[31m\\x07\\u0085\\u2028\\u202E\\u200E" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (service.clearFaults());

        auto* rule = new juce::DynamicObject();
        rule->setProperty ("route", "test");
        rule->setProperty ("path", "text");
        rule->setProperty ("bodyBase64", juce::Base64::toBase64 (c.bytes.data(), c.bytes.size()));
        ASSERT_GE (service.addFault (juce::var (rule)), 0);

        const nettest::LogWatch log;
        Tavro::TextFetch fetch (30000);
        EXPECT_EQ (fetch.readText (juce::URL (nettest::testUrl (service, "text?text=x")), false), c.text);
        EXPECT_EQ (log.errors().joinIntoString ("\n").contains ("not valid UTF-8"), c.text.isEmpty()) << log.errors().joinIntoString ("\n");
    }
}
