/*
 * Decides whether a JSON text is written strictly as the standard allows, returning a short reason
 * when it is not and an empty string when it is. A private recursive-descent scanner walks the
 * UTF-8 bytes once with a single cursor; each grammar rule advances it or throws Refused, and scan
 * turns that into the returned reason. Beyond the grammar, it refuses keys written twice (compared
 * after escapes are decoded), whole numbers past signed 64 bits, and fractions or exponents whose
 * double does not read back as the same decimal. isWholeNumber separately judges whether a parsed
 * var holds an integer.
 */
#include "StrictJson.h"

#include "DiskNames.h"
#include "JsonParse.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>

namespace Tavro
{
namespace
{
// Thrown from any depth of the scan and caught only in scan, so one refusal ends the whole scan at
// once.
struct Refused
{
    juce::String why;
};

// p is the cursor and last is one past the final byte. Every rule starts at p and leaves p just
// after what it accepted.
class StrictScanner
{
public:
    StrictScanner (const char* begin, const char* end) : p (begin), last (end) {}

    // Example: for "{} x", value reads "{}", skipSpace stops at 'x', and the text is refused as
    // text after the value.
    juce::String scan()
    {
        try
        {
            skipSpace();
            value (0);
            skipSpace();

            if (p != last)
                refuse ("text after the JSON value");
        }
        catch (const Refused& refused)
        {
            return refused.why;
        }

        return {};
    }

private:
    [[noreturn]] void refuse (const juce::String& why) const
    {
        throw Refused { why };
    }

    // A slash outside a text opens a comment in the forms people write; neither is JSON.
    [[noreturn]] void refuseHere() const
    {
        if (p != last && *p == '/')
            refuse ("a comment");

        refuse ("not JSON as the standard writes it");
    }

    void skipSpace()
    {
        // These are the only four white-space bytes JSON has; a no-break space or any other
        // Unicode space is refused where it stands.
        while (p != last && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
    }

    void expect (char c)
    {
        if (p == last || *p != c)
            refuseHere();

        ++p;
    }

    void value (int depth)
    {
        // Depth grows by one for each object or array opened, starting at 0 for the top value. The
        // check runs before anything is read, which bounds the recursion.
        if (depth >= maxJsonDepth)
            refuse ("nested too deeply");

        if (p == last)
            refuseHere();

        switch (*p)
        {
            case '{':  object (depth + 1); return;
            case '[':  array (depth + 1); return;
            case '"':  text(); return;
            case 't':  word ("true"); return;
            case 'f':  word ("false"); return;
            case 'n':  word ("null"); return;
            // Anything else is taken for a number, and number refuses what starts with neither '-'
            // nor a digit. For example, the ']' after the trailing comma in "[1,]" is refused
            // there.
            default:   number(); return;
        }
    }

    void word (const std::string& w)
    {
        // The length is checked first so compare never reads past last. Only the word itself is
        // matched: in "trueX" the 'X' is refused later by the caller.
        if ((size_t) (last - p) < w.size() || w.compare (0, w.size(), p, w.size()) != 0)
            refuseHere();

        p += w.size();
    }

    void object (int depth)
    {
        expect ('{');
        skipSpace();
        // Holds the decoded keys of this object only; the same key in two different objects is
        // allowed.
        std::set<std::string> keys;

        if (p != last && *p == '}')
        {
            ++p;
            return;
        }

        for (;;)
        {
            skipSpace();
            // text expects a quote, so a trailing comma as in {"a":1,} is refused here.
            const auto key = text();

            if (! keys.insert (key).second)
                refuse ("a key \"" + names::shownText (juce::String::fromUTF8 (key.data(), (int) key.size())) + "\" written twice");

            skipSpace();
            expect (':');
            skipSpace();
            value (depth);
            skipSpace();

            if (p != last && *p == ',')
            {
                ++p;
                continue;
            }

            expect ('}');
            return;
        }
    }

    void array (int depth)
    {
        expect ('[');
        skipSpace();

        if (p != last && *p == ']')
        {
            ++p;
            return;
        }

        for (;;)
        {
            skipSpace();
            value (depth);
            skipSpace();

            if (p != last && *p == ',')
            {
                ++p;
                continue;
            }

            expect (']');
            return;
        }
    }

    unsigned hex4()
    {
        unsigned unit = 0;

        for (int i = 0; i < 4; ++i, ++p)
        {
            const auto digit = p == last ? -1 : juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) *p);

            if (digit < 0)
                refuse ("an escape JSON does not have");

            unit = (unit << 4) | (unsigned) digit;
        }

        return unit;
    }

    static void appendUtf8 (std::string& out, std::uint32_t c)
    {
        juce::String::CharPointerType::CharType buffer[8] = {};
        juce::CharPointer_UTF8 writer (buffer);
        writer.write ((juce::juce_wchar) c);
        // The buffer holds one UTF-8 sequence, and the length appended is how far the writer
        // advanced.
        out.append (buffer, (size_t) (writer.getAddress() - buffer));
    }

    // The text as it decodes: keys compare by what they say, not by how they are escaped.
    std::string text()
    {
        expect ('"');
        std::string decoded;

        for (;;)
        {
            if (p == last)
                refuse ("a text that does not end");

            // Bytes at 0x80 and above are copied unchanged; this scan does not judge whether they
            // are valid UTF-8.
            const auto c = (unsigned char) *p++;

            if (c == '"')
                return decoded;

            if (c < 0x20)
                refuse ("a control character inside a text");

            if (c != '\\')
            {
                decoded += (char) c;
                continue;
            }

            if (p == last)
                refuse ("a text that does not end");

            switch (*p++)
            {
                case '"':  decoded += '"'; break;
                case '\\': decoded += '\\'; break;
                case '/':  decoded += '/'; break;
                case 'b':  decoded += '\b'; break;
                case 'f':  decoded += '\f'; break;
                case 'n':  decoded += '\n'; break;
                case 'r':  decoded += '\r'; break;
                case 't':  decoded += '\t'; break;
                case 'u':
                {
                    auto unit = hex4();

                    if (unit >= 0xD800 && unit < 0xDC00 && last - p >= 6 && p[0] == '\\' && p[1] == 'u')
                    {
                        const auto mark = p;
                        p += 2;
                        const auto low = hex4();

                        // When the second unit is no low surrogate, p goes back to mark, so the
                        // next turn of the loop reads that escape on its own, and the high unit is
                        // written alone.
                        if (low >= 0xDC00 && low < 0xE000)
                            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                        else
                            p = mark;
                    }

                    appendUtf8 (decoded, unit);
                    break;
                }
                default:
                    refuse ("an escape JSON does not have");
            }
        }
    }

    bool digitHere() const { return p != last && *p >= '0' && *p <= '9'; }

    void number()
    {
        const auto start = p;

        if (p != last && *p == '-')
            ++p;

        if (! digitHere())
            refuseHere();

        // No leading zeros: "0" alone, or a digit 1 to 9 and more.
        if (*p == '0')
            ++p;
        else
            while (digitHere())
                ++p;

        // The number stays whole only with neither a point nor an exponent. "01" ends after the
        // '0' here, and its '1' is then refused by the caller.
        bool whole = true;

        if (p != last && *p == '.')
        {
            ++p;
            whole = false;

            if (! digitHere())
                refuseHere();

            while (digitHere())
                ++p;
        }

        if (p != last && (*p == 'e' || *p == 'E'))
        {
            ++p;
            whole = false;

            if (p != last && (*p == '+' || *p == '-'))
                ++p;

            if (! digitHere())
                refuseHere();

            while (digitHere())
                ++p;
        }

        const std::string literal (start, p);

        if (whole)
        {
            // The parser reads the digits into a signed 64-bit value and negates it after.
            std::int64_t value = 0;
            // The sign is skipped, so 9223372036854775807 is accepted, while 9223372036854775808
            // and -9223372036854775808 are refused, because their digits alone overflow.
            const auto digits = literal[0] == '-' ? 1 : 0;

            if (std::from_chars (literal.data() + digits, literal.data() + literal.size(), value).ec != std::errc())
                refuse ("a number past 64 bits");

            return;
        }

        if (! holdsAsWritten (literal))
            refuse ("a number the program cannot hold as written");
    }

    // The decimal's digits without leading or trailing zeros, and where its point goes.
    static std::pair<std::string, long> decimalOf (const std::string& literal)
    {
        std::string digits;
        long point = 0, exponent = 0;
        bool seenPoint = false;
        // Example: "-0.050e1" gives the digits "0050", point 1 and exponent 1. With first at 2,
        // this becomes "5" with point 1 - 2 + 1 = 0, that is 0.5. The sign is dropped, and any
        // zero gives an empty pair.
        size_t i = literal[0] == '-' ? 1 : 0;

        for (; i < literal.size() && literal[i] != 'e' && literal[i] != 'E'; ++i)
        {
            if (literal[i] == '.')
                seenPoint = true;
            else
            {
                digits += literal[i];

                if (! seenPoint)
                    ++point;
            }
        }

        // strtol reads the exponent's sign and digits after the 'e'.
        if (i < literal.size())
            exponent = std::strtol (literal.c_str() + i + 1, nullptr, 10);

        const auto first = digits.find_first_not_of ('0');

        if (first == std::string::npos)
            return { {}, 0 };

        digits = digits.substr (first, digits.find_last_not_of ('0') - first + 1);
        return { digits, point - (long) first + exponent };
    }

    // The double the text reads as is that very decimal, as its shortest form says.
    static bool holdsAsWritten (const std::string& literal)
    {
        // Exponents of many digits: far past what a double holds either way.
        if (literal.size() > 400)
            return false;

        double value = 0;

        // Example: "0.10000000000000000001" parses to the same double as 0.1, whose shortest form
        // "0.1" has other digits, so it is refused.
        if (std::from_chars (literal.data(), literal.data() + literal.size(), value).ec != std::errc() || ! std::isfinite (value))
            return false;

        char shortest[64];
        // to_chars without a format writes the shortest text that reads back as the same double.
        const auto written = std::to_chars (shortest, shortest + sizeof (shortest), value);

        if (written.ec != std::errc())
            return false;

        // "3.0" and "1e2" are accepted, since 3 and 100 trim to the same digits and point as
        // written.
        return decimalOf (literal) == decimalOf (std::string (shortest, written.ptr));
    }

    const char* p;
    const char* const last;
};
} // namespace

juce::String strictJsonProblem (const juce::String& text)
{
    const auto* raw = text.toRawUTF8();
    // The scanned range is the text's UTF-8 bytes, without the terminating zero.
    return StrictScanner (raw, raw + text.getNumBytesAsUTF8()).scan();
}

bool isWholeNumber (const juce::var& value)
{
    if (value.isInt() || value.isInt64())
        return true;

    if (! value.isDouble())
        return false;

    const auto d = (double) value;
    // 9007199254740992 is 2^53, past which a double no longer holds every integer. 3.0 counts as
    // whole; 2.5 and 1e300 do not.
    return std::isfinite (d) && std::floor (d) == d && std::abs (d) <= 9007199254740992.0;
}
} // namespace Tavro
