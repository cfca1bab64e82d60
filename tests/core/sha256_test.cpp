// SHA-256 against the FIPS 180-4 examples, lengths around the padding boundaries, and input fed in
// pieces of every size.
#include <core/Sha256.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
TEST (Sha256, MatchesTheStandardsExamplesAndPaddingBoundaries)
{
    // Each case pairs an input with its expected digest written as lowercase hex, which is what
    // hexOf must produce for the comparison to pass.
    struct Case
    {
        std::string input;
        const char* digest;
    };

    // One 64-byte block holds at most 55 message bytes plus the 0x80 byte and the 8-byte length,
    // so 55 versus 56 bytes moves the padding into a second block; 63, 64 and 65 straddle a block
    // edge; 119 and 120 repeat the 55/56 split in the second block.
    const Case cases[] = {
        { "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
          "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
        { std::string (1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
        { std::string (55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318" },
        { std::string (56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a" },
        { std::string (63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34" },
        { std::string (64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb" },
        { std::string (65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0" },
        { std::string (119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb" },
        { std::string (120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c" },
    };

    for (const auto& c : cases)
    {
        // Traces the length rather than the input, since one input is a million bytes.
        SCOPED_TRACE (c.input.size());
        EXPECT_EQ (Tavro::Sha256::hexOf (c.input.data(), c.input.size()), c.digest);
    }
}

TEST (Sha256, PiecesOfAnySizeGiveTheSameDigest)
{
    // 40 rounds of the bytes 0 to 255 make 10240 bytes covering every byte value.
    std::vector<unsigned char> data;
    for (int r = 0; r < 40; ++r)
        for (int b = 0; b < 256; ++b)
            data.push_back ((unsigned char) b);

    const std::string expected = "e96760a87768717bcebcfd25ddc7d46b4dbc95a4b0014def080c08539f7d90d0";

    // Piece sizes 1 and 3 cut blocks at every offset, 63, 64 and 65 sit around the block size,
    // 1000 leaves a short tail, and data.size() hashes everything in one call.
    for (size_t piece : { (size_t) 1, (size_t) 3, (size_t) 63, (size_t) 64, (size_t) 65, (size_t) 1000, data.size() })
    {
        SCOPED_TRACE (piece);
        Tavro::Sha256 h;
        for (size_t at = 0; at < data.size(); at += piece)
            h.update (data.data() + at, std::min (piece, data.size() - at));
        EXPECT_EQ (h.finishHex(), expected);

        // The hasher starts afresh after a digest.
        h.update ("abc", 3);
        EXPECT_EQ (h.finishHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    }
}
} // namespace
