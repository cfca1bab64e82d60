/*
 * Wraps an OpenSSL digest context for SHA-256: update feeds bytes, and finishHex finalizes and
 * re-initializes so the object can hash again. A library failure sticks in a flag until the next
 * reset, so finishHex then returns an empty string.
 */
#include "Sha256.h"

#include <openssl/evp.h>

namespace Tavro
{
void Sha256::ContextDeleter::operator() (evp_md_ctx_st* c) const
{
    EVP_MD_CTX_free (c);
}

Sha256::Sha256() : context (EVP_MD_CTX_new())
{
    reset();
}

Sha256::~Sha256() = default;

void Sha256::reset()
{
    failed = context == nullptr || EVP_DigestInit_ex (context.get(), EVP_sha256(), nullptr) != 1;
}

void Sha256::update (const void* data, size_t size)
{
    if (! failed && size > 0)
        failed = EVP_DigestUpdate (context.get(), data, size) != 1;
}

std::string Sha256::finishHex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;

    // A SHA-256 digest is 32 bytes, so any other length counts as failure.
    const bool ok = ! failed && EVP_DigestFinal_ex (context.get(), digest, &length) == 1 && length == 32;
    reset();

    if (! ok)
        return {};

    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve (64);

    for (unsigned int i = 0; i < length; ++i)
    {
        // High nibble first: the byte 0xA7 becomes "a7".
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

std::string Sha256::hexOf (const void* data, size_t size)
{
    Sha256 h;
    h.update (data, size);
    return h.finishHex();
}
} // namespace Tavro
