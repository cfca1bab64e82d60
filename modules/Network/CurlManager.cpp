#include "CurlManager.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

namespace Tavro
{
CurlManager::CurlManager()
{
    const juce::ScopedLock sl (lock);

    // Threads that made TLS connections may still be ending while the process exits. OpenSSL's own
    // clean-up at exit would drop what those threads hold and free the library under them, so it is
    // left to the end of the process. Only the first initialisation decides; libcurl's comes after.
    OPENSSL_init_crypto (OPENSSL_INIT_NO_ATEXIT, nullptr);
    curl_global_init (CURL_GLOBAL_ALL); // a failure shows up later as failing handles
}

CurlManager::~CurlManager()
{
    const juce::ScopedLock sl (lock);
    curl_global_cleanup();
}

namespace
{
struct SharedHolderCache
{
    juce::SpinLock lock;
    std::weak_ptr<CurlManager> holder;
};

SharedHolderCache& sharedHolderCache()
{
    static SharedHolderCache cache;
    return cache;
}
} // namespace

std::shared_ptr<CurlManager> getSharedCurlManager()
{
    auto& cache = sharedHolderCache();
    const juce::SpinLock::ScopedLockType sl (cache.lock);

    if (auto existing = cache.holder.lock())
        return existing;

    auto created = std::make_shared<CurlManager>();
    cache.holder = created;
    return created;
}

juce::String getCurlVersionString()
{
    const auto* info = curl_version_info (CURLVERSION_NOW);
    const juce::String version (info != nullptr && info->version != nullptr ? info->version : "");
    return "curl " + version.replace ("-DEV", "");
}
} // namespace Tavro
