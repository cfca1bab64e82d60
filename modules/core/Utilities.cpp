/*
 * Gathers small helpers that share no state: checksums, Base64 decoding, size texts, version
 * comparison and packing, and per-user stored text. Checksums are computed by the ISA-L library,
 * and uptime and stored values are passed to the platform layer. The version helpers both parse
 * through versionFields, so their rules on missing and non-numeric fields always agree.
 */
#include "Utilities.h"
#include "platform/Registry.h"
#include "platform/SystemVersion.h"

#include <isa-l/crc.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>

// ---------------------------------------------------------------------------------------------------
// CRC-32C

uint32_t crc32cExtend (uint32_t crc, const void* data, size_t size)
{
    // The library neither inverts its input nor its output, and takes an int length:
    // feed it the inverted running value, in pieces it can take.
    constexpr size_t maxPiece = size_t (1) << 30;
    // The library's CRC function takes a non-const byte pointer, hence the cast.
    auto* p = static_cast<unsigned char*> (const_cast<void*> (data));
    unsigned int raw = ~crc;

    while (size > 0)
    {
        // Pieces of at most 2^30 bytes keep the int length in range; 3 GiB goes in as three pieces
        // of 1 GiB each.
        const auto piece = std::min (size, maxPiece);
        raw = crc32_iscsi (p, (int) piece, raw);
        p += piece;
        size -= piece;
    }

    // Inverting back gives the standard result, and it lets the next call resume from this value:
    // a start of 0 becomes the usual all-ones seed, and an empty input returns 0.
    return ~raw;
}

uint32_t crc32cOfBlock (const juce::MemoryBlock& block)
{
    return crc32cExtend (0, block.getData(), block.getSize());
}

// ---------------------------------------------------------------------------------------------------
// Base64

std::string base64Decode (const std::string& encoded, bool* ok)
{
    // Built once: each alphabet byte maps to its 6-bit value, and every other byte maps to -1.
    static const auto table = []
    {
        std::array<int8_t, 256> t {};
        t.fill (-1);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            t[(unsigned char) alphabet[i]] = (int8_t) i;
        return t;
    }();

    std::string out;
    out.reserve (encoded.size() * 3 / 4);
    uint32_t bits = 0;
    int numBits = 0;
    size_t significant = 0;

    for (const char ch : encoded)
    {
        const auto c = (unsigned char) ch;

        // Everything after the first "=" is ignored, even bytes outside the alphabet.
        if (c == '=')
            break;

        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v')
            continue;

        const int value = table[c];

        if (value < 0)
        {
            if (ok != nullptr)
                *ok = false;

            return {};
        }

        // At most 13 bits are pending before a byte is taken out, so keeping 24 bits loses nothing
        // and stops the shift from overflowing.
        bits = ((bits << 6) | (uint32_t) value) & 0xffffff;
        numBits += 6;
        ++significant;

        // For "TWE": after T (19) and W (22) 12 bits are pending, and 77 ('M') comes out with 4
        // bits left; E (4) brings 10 bits, and 97 ('a') comes out, giving "Ma".
        if (numBits >= 8)
        {
            numBits -= 8;
            out.push_back ((char) ((bits >> numBits) & 0xff));
        }
    }

    // One character alone in its last group carries 6 bits, not a whole byte: the text was cut.
    if (significant % 4 == 1)
    {
        if (ok != nullptr)
            *ok = false;

        return {};
    }

    if (ok != nullptr)
        *ok = true;

    return out;
}

// ---------------------------------------------------------------------------------------------------
// Size texts

juce::String formatSize (juce::int64 value, juce::int64 base, int decimals, bool dropZeroDecimal,
                         const char* const* unitTexts, int numUnits)
{
    jassert (numUnits > 0);
    // Limited to 0 to 15 decimals, so the printed number always fits the 64-byte buffer.
    decimals = juce::jlimit (0, 15, decimals);

    // Units are chosen on the absolute value, and the sign is put back in front of the number
    // afterwards.
    double magnitude = std::abs ((double) value);
    int unit = 0;

    if (base > 1)
    {
        const double reciprocal = 1.0 / (double) base;

        // Stops at the last unit, so a value beyond the table stays in that unit with a large
        // number.
        while (magnitude >= (double) base && unit < numUnits - 1)
        {
            magnitude *= reciprocal;
            ++unit;
        }
    }

    // One decimal more than asked, then cut: 19.99 shows as 19.9, never rounded up to 20.
    char buffer[64];
    std::snprintf (buffer, sizeof (buffer), "%.*f", decimals + 1, magnitude);
    juce::String number (buffer);
    // With 0 decimals, "%.1f" prints "19.9" and dropping two characters removes ".9", leaving
    // "19"; with 1 decimal, 20.38 prints as "20.38" and becomes "20.3".
    number = number.dropLastCharacters (decimals == 0 ? 2 : 1);

    juce::String text = (value < 0 ? "-" : "") + number + unitTexts[unit];

    // Each unit text starts with a space, so ".0 " matches only a zero decimal: "512.0 " becomes
    // "512 ", and trimEnd then removes the space left by the bare unit " ".
    if (dropZeroDecimal)
        text = text.replace (".0 ", " ");

    return text.trimEnd();
}

juce::String formatSize (juce::int64 value, juce::int64 base, int decimals, bool dropZeroDecimal)
{
    static const char* const units[] = { " ", " kB", " MB", " GB", " TB", " PB", " EB", " ZB", " YB" };
    return formatSize (value, base, decimals, dropZeroDecimal, units, (int) std::size (units));
}

juce::String formatSizeShown (juce::int64 value, juce::int64 base, int decimals, bool dropZeroDecimal)
{
    // Whole bytes have no decimals to show.
    if (base > 1 && value > -base && value < base)
        return juce::String (value) + " B";

    static const char* const units[] = { " B", " kB", " MB", " GB", " TB", " PB", " EB", " ZB", " YB" };
    return formatSize (value, base, decimals, dropZeroDecimal, units, (int) std::size (units));
}

// ---------------------------------------------------------------------------------------------------
// Versions

namespace
{
// The fields of a version text as digit strings without leading zeros ("" stands for 0).
std::array<std::string, 4> versionFields (const std::string& text)
{
    std::array<std::string, 4> fields;
    size_t pos = 0;
    const auto atEnd = [&] { return pos >= text.size(); };

    for (int field = 0; field < 4; ++field)
    {
        if (field > 0)
        {
            if (atEnd())
                break;

            // Any single character is taken as the separator, so "1-2" reads as 1 and 2.
            ++pos; // the separator, normally "."
        }

        while (! atEnd() && std::isspace ((unsigned char) text[pos]))
            ++pos;

        const auto start = pos;

        while (! atEnd() && text[pos] >= '0' && text[pos] <= '9')
            ++pos;

        // For "3.01.x.5" the fields are "3", "1", "", "": the field "x" stops the parse, so 5 is
        // never read.
        if (pos == start)
            break; // not a number: this field and all after it are 0

        auto digits = text.substr (start, pos - start);
        // When every digit is zero, find_first_not_of gives npos, and the min erases the whole
        // string, so "000" becomes "".
        digits.erase (0, std::min (digits.find_first_not_of ('0'), digits.size()));
        fields[(size_t) field] = digits;
    }

    return fields;
}

int compareDigitStrings (const std::string& a, const std::string& b)
{
    // Without leading zeros, a longer digit string is always the larger number; at equal length,
    // character order is numeric order, so fields of any size compare without overflow.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;

    const int c = a.compare (b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
} // namespace

int compareVersions (const std::string& first, const std::string& second)
{
    const auto a = versionFields (first);
    const auto b = versionFields (second);

    for (size_t i = 0; i < a.size(); ++i)
        if (const int c = compareDigitStrings (a[i], b[i]); c != 0)
            return -c;

    return 0;
}

uint32_t parseVersion (const std::string& version)
{
    const auto fields = versionFields (version);
    uint32_t packed = 0;

    for (size_t i = 0; i < fields.size(); ++i)
    {
        uint32_t low = 0; // the field modulo 256, whatever its length

        for (const char digit : fields[i])
            low = (low * 10 + (uint32_t) (digit - '0')) & 0xffu;

        packed |= low << (8 * (3 - i));
    }

    return packed;
}

// ---------------------------------------------------------------------------------------------------
// Wide text

std::wstring toWideString (const std::string& utf8)
{
    // The UTF-8 is read up to its first NUL byte, so any text after one is lost.
    const juce::String s (juce::CharPointer_UTF8 (utf8.c_str()));
    return std::wstring (s.toWideCharPointer());
}

// ---------------------------------------------------------------------------------------------------
// Uptime and stored values

uint64_t getUptimeMs()
{
    return Tavro::platform::getUptimeMs();
}

namespace
{
juce::String registryKey (const std::string& company, const std::string& product)
{
    // "Software\company\product\" with a trailing separator; both writing and reading build the
    // key here, so they use the same path.
    return "Software\\" + juce::String::fromUTF8 (company.c_str()) + "\\" + juce::String::fromUTF8 (product.c_str()) + "\\";
}
} // namespace

bool writeRegistryString (const std::string& company, const std::string& product,
                          const std::string& valueName, const std::string& value)
{
    return Tavro::platform::writeRegistryValue (registryKey (company, product),
                                                juce::String::fromUTF8 (valueName.c_str()),
                                                juce::String::fromUTF8 (value.data(), (int) value.size()));
}

std::string readRegistryString (const std::string& company, const std::string& product,
                                const std::string& valueName, std::string defaultValue)
{
    const auto stored = Tavro::platform::readRegistryValue (Tavro::platform::RegistryHive::currentUser,
                                                            registryKey (company, product),
                                                            juce::String::fromUTF8 (valueName.c_str()));
    return stored ? stored->toStdString() : defaultValue;
}
