#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// SHA-256 (FIPS 180-4), fed in pieces. Used to check a downloaded program against the checksum the
// service listed before anything of it runs.
namespace Tavro
{
class Sha256
{
public:
    Sha256();

    void update (const void* data, size_t size);

    // The digest; the hasher starts afresh afterwards.
    std::array<uint8_t, 32> finish();

    // The digest as 64 lower-case hexadecimal digits.
    std::string finishHex();

    static std::string hexOf (const void* data, size_t size);

private:
    void reset();
    void block (const uint8_t* p);

    uint32_t state[8];
    uint8_t buffer[64];
    size_t buffered = 0;
    uint64_t totalBytes = 0;
};
} // namespace Tavro
