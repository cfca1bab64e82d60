#pragma once

#include <Network/MultiplexedCurl.h>

#include <memory>
#include <mutex>

namespace product
{
// The HTTP/2 client that the downloads of one batch share, so that they reuse its connections. A
// download takes it for its run and holds it until it ends: a new batch or a stop lets go of the
// client here, and it closes once the last download that holds it is done.
class BatchClient
{
public:
    explicit BatchClient (int maxConnections);

    // The client for the download about to run; a fresh one for the first download of a batch.
    std::shared_ptr<Tavro::MultiplexedCurl> take();

    // The next download begins a batch: it gets a client of its own.
    void beginBatch();

    // Lets go of the client.
    void drop();

private:
    const int maxConnections;
    std::mutex lock;
    std::shared_ptr<Tavro::MultiplexedCurl> client;
    bool newBatch = false;
};
} // namespace product
