#pragma once

#include <cstddef>
#include <memory>
#include <string>

struct evp_md_ctx_st;

// SHA-256 (FIPS 180-4) through OpenSSL's libcrypto, fed in pieces. Used to check a downloaded program
// against the checksum the service listed before anything of it runs.
namespace Tavro
{
class Sha256
{
public:
    Sha256();
    ~Sha256();

    void update (const void* data, size_t size);

    // The digest as 64 lower-case hexadecimal digits; the hasher starts afresh afterwards. Empty when
    // the library failed, which matches no checksum.
    std::string finishHex();

    static std::string hexOf (const void* data, size_t size);

private:
    void reset();

    struct ContextDeleter
    {
        void operator() (evp_md_ctx_st* context) const;
    };

    std::unique_ptr<evp_md_ctx_st, ContextDeleter> context;
    bool failed = false;

    Sha256 (const Sha256&) = delete;
    Sha256& operator= (const Sha256&) = delete;
};
} // namespace Tavro
