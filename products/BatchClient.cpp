/*
 * Hands each download the batch's shared HTTP/2 client under one lock. beginBatch only raises a
 * flag, take replaces the client on its first call after that, and drop lets the client go;
 * downloads still holding the old client keep it until they end.
 */
#include "BatchClient.h"

#include <core/Constants.h>

#include <utility>

namespace product
{
BatchClient::BatchClient (int connections) : maxConnections (connections)
{
}

std::shared_ptr<Tavro::MultiplexedCurl> BatchClient::take()
{
    const std::lock_guard<std::mutex> guard (lock);

    if (std::exchange (newBatch, false))
        client.reset();

    if (client == nullptr)
    {
        client = std::make_shared<Tavro::MultiplexedCurl> (maxConnections);
        client->userAgent = juce::String ("pellar/") + applicationVersion;
    }

    return client;
}

void BatchClient::beginBatch()
{
    const std::lock_guard<std::mutex> guard (lock);
    newBatch = true;
}

void BatchClient::drop()
{
    std::shared_ptr<Tavro::MultiplexedCurl> last;

    {
        const std::lock_guard<std::mutex> guard (lock);
        last.swap (client);
    }

    // Closed, when this was the last holder, with the lock released.
}
} // namespace product
