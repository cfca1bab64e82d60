/*
 * Tests the shared utilities: CRC-32C over blocks and chained pieces (including blocks above 2
 * GiB), a lenient Base64 decoder that rejects foreign characters, size texts, version comparison
 * and packing, uptime, stored key-value strings and UTF-8 to wide conversion. The CRC results are
 * checked against known values and a bitwise reference defined here. Each test builds its own
 * input. The stored-value test expects its value to be absent when it starts.
 */
#include <gtest/gtest.h>

#include <core/Utilities.h>

#include <sys/mman.h>
#include <unistd.h>

namespace
{
// Bit-by-bit CRC-32C, independent of the library under test.
uint32_t referenceCrc32c (const uint8_t* p, size_t n)
{
    // Starts from all ones and inverts at the end, the usual CRC-32C framing; each byte enters low
    // bit first.
    uint32_t crc = 0xffffffffu;

    for (size_t i = 0; i < n; ++i)
    {
        crc ^= p[i];

        for (int b = 0; b < 8; ++b)
            crc = (crc >> 1) ^ (0x82f63b78u & (0u - (crc & 1u)));
    }

    return ~crc;
}

juce::MemoryBlock blockOf (const std::string& s) { return juce::MemoryBlock (s.data(), s.size()); }
} // namespace

// ---------------------------------------------------------------------------------------------------
// CRC-32C

TEST (Crc32c, KnownValues)
{
    // The standard check input "123456789"; an empty block must give 0.
    EXPECT_EQ (crc32cOfBlock (blockOf ("123456789")), 0xE3069283u);
    EXPECT_EQ (crc32cOfBlock (juce::MemoryBlock()), 0u);
    EXPECT_EQ (crc32cOfBlock (blockOf (std::string (32, '\0'))), 0x8A9136AAu); // RFC 3720 test vector
    EXPECT_EQ (crc32cOfBlock (blockOf (std::string (32, '\xff'))), 0x62A8AB43u);
}

TEST (Crc32c, MatchesBitwiseReferenceAtOddLengthsAndOffsets)
{
    // A fixed seed gives the same data on every run.
    juce::Random random (42);
    std::vector<uint8_t> data (70000);

    for (auto& b : data)
        b = (uint8_t) random.nextInt (256);

    // Starts off word alignment and lengths just below, at and above powers of two are all
    // checked. The largest reach is 7 + 65536 = 65543 bytes, inside the 70000.
    for (size_t offset : { 0, 1, 3, 7 })
        for (size_t length : { 1, 2, 7, 8, 15, 63, 64, 255, 256, 1023, 4097, 65536 })
        {
            juce::MemoryBlock block (data.data() + offset, length);
            EXPECT_EQ (crc32cOfBlock (block), referenceCrc32c (data.data() + offset, length))
                << "offset " << offset << " length " << length;
        }
}

TEST (Crc32c, ChainedEqualsOneShot)
{
    juce::Random random (7);
    // No piece size except 1 divides 100003, so the last piece is short.
    juce::MemoryBlock block (100003);

    for (size_t i = 0; i < block.getSize(); ++i)
        block[i] = (char) random.nextInt (256);

    const auto* p = static_cast<const uint8_t*> (block.getData());
    const auto whole = crc32cOfBlock (block);

    for (size_t piece : { 1, 5, 4096, 65536, 99999 })
    {
        // Chaining starts from 0, the CRC of an empty block, so the seed of crc32cExtend is the
        // finished CRC of what came before.
        uint32_t crc = 0;

        for (size_t done = 0; done < block.getSize(); done += piece)
            crc = crc32cExtend (crc, p + done, std::min (piece, block.getSize() - done));

        EXPECT_EQ (crc, whole) << "pieces of " << piece;
    }

    // A zero-length extension must return the seed unchanged.
    EXPECT_EQ (crc32cExtend (whole, p, 0), whole);
}

TEST (Crc32c, BlocksOfTwoGibibytesAndMore)
{
    // One 32 MiB piece of random bytes, mapped 65 times side by side: a 2080 MiB block that costs
    // 32 MiB of memory.
    const size_t piece = size_t (32) << 20;
    const size_t copies = 65;
    const size_t size = piece * copies;
    static_assert (sizeof (size_t) == 8);

    std::vector<uint8_t> bytes (piece);
    juce::Random random (3);

    for (auto& b : bytes)
        b = (uint8_t) random.nextInt (256);

    const int fd = memfd_create ("crc", MFD_CLOEXEC);
    ASSERT_GE (fd, 0);
    ASSERT_EQ (pwrite (fd, bytes.data(), piece, 0), (ssize_t) piece);

    // An inaccessible, unreserved anonymous mapping of the full size gives one contiguous address
    // range. Each MAP_FIXED call then replaces a 32 MiB slice of it with the same memfd pages.
    auto* base = static_cast<uint8_t*> (mmap (nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    ASSERT_NE (base, MAP_FAILED);

    for (size_t i = 0; i < copies; ++i)
        ASSERT_NE (mmap (base + i * piece, piece, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0), MAP_FAILED);

    // The mappings keep the memfd alive after its descriptor is closed.
    close (fd);

    uint32_t expected = 0;

    // The expected value chains the 32 MiB piece 65 times from the ordinary vector, without
    // touching the mapping.
    for (size_t i = 0; i < copies; ++i)
        expected = crc32cExtend (expected, bytes.data(), piece);

    const auto oneShot = crc32cExtend (0, base, size);
    // The first call takes 2^31 - 1 = 2147483647 bytes, the largest signed 32-bit length. The
    // second takes 2181038080 - 2147483647 = 33554433 bytes, starting mid-piece.
    const auto split = crc32cExtend (crc32cExtend (0, base, (size_t (1) << 31) - 1), base + (size_t (1) << 31) - 1,
                                     size - (size_t (1) << 31) + 1);
    // The range is unmapped before the checks, which only compare the saved values.
    munmap (base, size);

    EXPECT_EQ (oneShot, expected);
    EXPECT_EQ (split, expected);
}

// ---------------------------------------------------------------------------------------------------
// Base64

TEST (Base64, DecodesTheStandardAlphabet)
{
    struct Case { const char* encoded; const char* decoded; };

    // Missing padding and whitespace anywhere are accepted, and '=' ends the input once the
    // characters before it make whole bytes: "YWJj=ignored!" gives abc. '+' and '/' come from the
    // standard alphabet.
    for (const auto& c : { Case { "YWJj", "abc" },
                           Case { "YWI=", "ab" },
                           Case { "YWI", "ab" },
                           Case { "YQ==", "a" },
                           Case { "YWJj\r\n", "abc" },
                           Case { "YW\nJj", "abc" },
                           Case { " YWJj\tZGVm ", "abcdef" },
                           Case { "YWJj=ignored!", "abc" },
                           Case { "Pz8+Pw==", "?\?>?" },
                           Case { "//8=", "\xff\xff" },
                           Case { "", "" } })
    {
        bool ok = false;
        EXPECT_EQ (base64Decode (c.encoded, &ok), c.decoded) << c.encoded;
        EXPECT_TRUE (ok) << c.encoded;
    }
}

TEST (Base64, ForeignBytesAreAnErrorNotACut)
{
    // A character outside the alphabet and whitespace (the URL-safe - and _, a control byte,
    // UTF-8, or '!' before any '=') fails the whole input, as does a single character left in the
    // last group. For example, "YWJjZ" is five characters, and the fifth carries only 6 bits.
    for (const char* bad : { "YWJj\nmore text!", "YW-J", "YWJj\x01", "YW_J", "\xc3\xa9YWJj",
                             "Y", "YWJjZ", "YWJjZ===", "YWJj\r\nZ\r\n", "YWJjZGVmZ=" }) // one character left over
    {
        bool ok = true;
        EXPECT_EQ (base64Decode (bad, &ok), "") << bad;
        EXPECT_FALSE (ok) << bad;
        // The overload without ok also gives an empty string.
        EXPECT_EQ (base64Decode (bad), "") << bad;
    }
}

TEST (Base64, RoundTripsEveryByteWithLineBreaks)
{
    juce::MemoryBlock bytes (256);

    for (int i = 0; i < 256; ++i)
        bytes[(size_t) i] = (char) i;

    auto text = juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
    juce::String wrapped;

    // The 256 bytes become 344 characters, wrapped into lines of 76 with CRLF after each, the MIME
    // layout.
    for (int i = 0; i < text.length(); i += 76)
        wrapped << text.substring (i, i + 76) << "\r\n";

    bool ok = false;
    const auto decoded = base64Decode (wrapped.toStdString(), &ok);
    EXPECT_TRUE (ok);
    EXPECT_EQ (decoded, std::string (static_cast<const char*> (bytes.getData()), bytes.getSize()));
}

// ---------------------------------------------------------------------------------------------------
// Size texts

TEST (FormatSize, Table)
{
    struct Case { juce::int64 value; int decimals; bool drop; const char* expected; };

    // Base 1000; values below 1000 get no unit. Decimals are cut, not rounded: 1536 gives 1.536,
    // shown as "1.5 kB", and with two decimals 1536000 gives "1.53 MB". A true drop flag removes
    // ".0", so 2000000 gives "2 MB" instead of "2.0 MB". The int64 maximum, about 9.22e18, gives
    // "9.2 EB".
    for (const auto& c : { Case { 512, 1, true, "512" },
                           Case { 0, 1, true, "0" },
                           Case { 1000, 1, true, "1 kB" },
                           Case { 1536, 1, true, "1.5 kB" },
                           Case { 1536000, 1, true, "1.5 MB" },
                           Case { 2000000, 1, true, "2 MB" },
                           Case { 2000000, 1, false, "2.0 MB" },
                           Case { 1536000, 2, false, "1.53 MB" },
                           Case { 999999, 1, true, "1000 kB" },   // unit chosen before rounding
                           Case { 19990, 1, true, "19.9 kB" },    // cut, not rounded up
                           Case { 999, 2, false, "999.00" },
                           Case { -1536000, 1, true, "-1.5 MB" },
                           Case { -512, 1, true, "-512" },
                           Case { 1234567890123, 1, true, "1.2 TB" },
                           Case { std::numeric_limits<juce::int64>::max(), 1, true, "9.2 EB" },
                           Case { 1536000, 0, true, "1 MB" } })
    {
        EXPECT_EQ (formatSize (c.value, 1000, c.decimals, c.drop), juce::String (c.expected))
            << c.value << " with " << c.decimals << " decimals";
    }
}

TEST (FormatSize, NegativeIsMagnitudeWithSign)
{
    // For each value and both decimal settings, a negative is the magnitude's text with a leading
    // minus.
    for (juce::int64 v : { 1LL, 999LL, 1000LL, 123456LL, 98765432109LL })
        for (int decimals : { 1, 2 })
            EXPECT_EQ (formatSize (-v, 1000, decimals, decimals == 1), "-" + formatSize (v, 1000, decimals, decimals == 1));
}

// ---------------------------------------------------------------------------------------------------
// Versions

TEST (CompareVersions, Table)
{
    struct Case { const char* first; const char* second; int sign; };

    for (const auto& c : { Case { "3.1.2", "3.1.10", 1 },
                           Case { "3.1.10", "3.1.2", -1 },
                           Case { "3.1.2", "3.1.2.0", 0 },
                           Case { "3.1", "3.1.0.0", 0 },
                           Case { "1.0.256", "1.0.0", -1 },      // no 8-bit truncation
                           Case { "1.0.0", "1.0.256", 1 },
                           Case { "1.0", "200.0", 1 },           // no 32-bit overflow
                           Case { "4294967296.0", "4294967295.9", -1 },
                           Case { "99999999999999999999.1", "99999999999999999999.2", 1 },
                           Case { "01.2", "1.2", 0 },
                           Case { " 3.1", "3.1", 0 },
                           Case { "3.1-beta", "3.1", 0 },
                           Case { "abc", "0.0.0.1", 1 },
                           Case { "1.2.x.9", "1.2", 0 },         // a non-number ends the fields
                           Case { "1.2.3.4.5", "1.2.3.4.6", 0 }, // four fields only
                           Case { "10.0", "9.9", -1 },
                           Case { "", "", 0 } })
    {
        const int r = compareVersions (c.first, c.second);
        // Only the sign of the result is compared.
        EXPECT_EQ ((r > 0) - (r < 0), c.sign) << c.first << " vs " << c.second;
    }
}

TEST (ParseVersion, PacksOneBytePerField)
{
    EXPECT_EQ (parseVersion ("3.1.2.4"), 0x03010204u);
    EXPECT_EQ (parseVersion ("3.1"), 0x03010000u);
    // 256 keeps only its low byte, 0, so 1.0.256 packs like 1.0.0.
    EXPECT_EQ (parseVersion ("1.0.256"), 0x01000000u);
    EXPECT_EQ (parseVersion ("1.1000.1"), 0x01E80100u); // 1000 keeps its low byte, 232
    // A non-number first field ends parsing, leaving 0.
    EXPECT_EQ (parseVersion ("x.1"), 0u);
}

// ---------------------------------------------------------------------------------------------------
// Uptime and stored values

TEST (Uptime, CountsUpFromBoot)
{
    const auto a = getUptimeMs();
    const auto b = getUptimeMs();
    EXPECT_GT (a, 0u);
    // Uptime must be positive and must not go backwards between two reads.
    EXPECT_GE (b, a);
}

TEST (RegistryValues, MissingGivesDefaultAndWrittenValuesReadBack)
{
    // The value must be absent before this test writes it, so the default comes back.
    EXPECT_EQ (readRegistryString ("Tavro", "Vintrel", "ContentPath", "fallback"), "fallback");

    ASSERT_TRUE (writeRegistryString ("Tavro", "Vintrel", "ContentPath", "/home/u/Vintrel library \xc3\xa9"));
    // A second subkey with the same value name shows that the two keys are stored apart.
    ASSERT_TRUE (writeRegistryString ("Tavro", "Other", "ContentPath", "/elsewhere"));

    EXPECT_EQ (readRegistryString ("Tavro", "Vintrel", "ContentPath", "fallback"), "/home/u/Vintrel library \xc3\xa9");
    EXPECT_EQ (readRegistryString ("Tavro", "Other", "ContentPath", "fallback"), "/elsewhere");
    EXPECT_EQ (readRegistryString ("Tavro", "Vintrel", "Missing", "fallback"), "fallback");

    // An empty string is stored as a value: reading gives "", not the default.
    ASSERT_TRUE (writeRegistryString ("Tavro", "Vintrel", "ContentPath", ""));
    EXPECT_EQ (readRegistryString ("Tavro", "Vintrel", "ContentPath", "fallback"), "");
}

TEST (WideText, ConvertsUtf8)
{
    // The two-byte UTF-8 é and the three-byte € must each become one wide character.
    EXPECT_EQ (toWideString ("a\xc3\xa9\xe2\x82\xac"), std::wstring (L"a\u00e9\u20ac"));
    EXPECT_EQ (toWideString (""), std::wstring());
}
