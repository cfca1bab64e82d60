// The HTTP/2 batch benchmark's own side: generates the batch and fetches it with MultiplexedCurl as a
// download batch does (8 streams, the download user agent, 5 attempts), each body streamed to disk
// with a running CRC-32C. scripts/bench http2 runs the server and the reference client around it.
//
//   bench_http2 generate DIR [SCALE]           files in DIR/files, their list in DIR/list.txt; SCALE
//                                                  multiplies the sizes (CI's smoke run uses a small set)
//   bench_http2 fetch BASE_URL DIR OUT CA [PREFIX]   fetch the listed files (those whose name starts
//                                                  with PREFIX) into OUT; OUT "-" only checks them

#include "BenchSupport.h"

#include <Network/MultiplexedCurl.h>
#include <core/ServiceConfig.h>

#include <ServiceDefaults.h>

#include <isa-l/crc.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace
{
struct Entry
{
    std::string name;
    long long size = 0;
    unsigned crc = 0;
};

unsigned crcExtend (unsigned crc, const char* data, size_t size)
{
    // ISA-L works on the inverted register; callers keep it inverted between calls.
    while (size > 0)
    {
        const auto chunk = (int) std::min<size_t> (size, 1u << 30);
        crc = crc32_iscsi (reinterpret_cast<unsigned char*> (const_cast<char*> (data)), chunk, crc);
        data += chunk;
        size -= (size_t) chunk;
    }
    return crc;
}

std::vector<Entry> readList (const std::string& dir)
{
    std::vector<Entry> entries;
    std::ifstream in (dir + "/list.txt");
    Entry e;
    while (in >> e.name >> e.size >> e.crc)
        entries.push_back (e);
    return entries;
}

// A product-sized batch: 150 small files (64 kB to 1 MB) and 50 large ones (14 to 22 MB), about 1 GB,
// interleaved so that small and large transfers share the connection.
int generate (const std::string& dir, double scale)
{
    const auto filesDir = dir + "/files";
    if (std::system (("mkdir -p '" + filesDir + "'").c_str()) != 0)
        return 1;

    std::mt19937_64 sizes (7);
    std::vector<Entry> entries;
    const auto scaled = [scale] (unsigned long long size) { return std::max (1LL, (long long) ((double) size * scale)); };
    for (int i = 0; i < 150; ++i)
        entries.push_back ({ "small" + std::to_string (i) + ".bin", scaled (65536 + sizes() % (1048576 - 65536)), 0 });
    for (int i = 0; i < 50; ++i)
        entries.push_back ({ "large" + std::to_string (i) + ".bin", scaled (14680064 + sizes() % (23068672 - 14680064)), 0 });
    std::shuffle (entries.begin(), entries.end(), sizes);

    std::vector<char> buffer (1 << 20);
    std::ofstream list (dir + "/list.txt");
    long long total = 0;

    for (auto& e : entries)
    {
        std::mt19937_64 bytes (std::hash<std::string>() (e.name));
        const auto fd = ::open ((filesDir + "/" + e.name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return 1;

        unsigned crc = 0xffffffffu;
        for (long long left = e.size; left > 0;)
        {
            const auto n = (size_t) std::min<long long> (left, (long long) buffer.size());
            for (size_t i = 0; i + 8 <= n; i += 8)
            {
                const auto v = bytes();
                std::memcpy (buffer.data() + i, &v, 8);
            }
            for (size_t i = n & ~size_t (7); i < n; ++i)
                buffer[i] = (char) bytes();
            crc = crcExtend (crc, buffer.data(), n);
            if (::write (fd, buffer.data(), n) != (ssize_t) n)
                return 1;
            left -= (long long) n;
        }
        ::close (fd);
        e.crc = ~crc;
        total += e.size;
        list << e.name << ' ' << e.size << ' ' << e.crc << '\n';
    }

    std::cout << "generated " << entries.size() << " files, " << total << " bytes\n";
    return 0;
}

// One file being written, with the running CRC-32C of what arrived so far.
struct Output
{
    int fd = -1;
    unsigned crc = 0xffffffffu;

    bool close()
    {
        const auto ok = fd < 0 || ::close (fd) == 0;
        fd = -1;
        return ok;
    }
};

int fetch (const std::string& baseUrl, const std::string& dir, const std::string& outDir, const std::string& caFile, const std::string& prefix)
{
    Tavro::ServiceConfig config;
    config.contentServiceUrl = baseUrl;
    config.caFile = juce::File (caFile);
    Tavro::testing::setServiceConfigForTesting (config);

    auto entries = readList (dir);
    entries.erase (std::remove_if (entries.begin(), entries.end(), [&prefix] (const Entry& e) { return e.name.rfind (prefix, 0) != 0; }),
                   entries.end());

    // "-" keeps only the running CRC of every body, so that no disk takes part in the timing.
    const auto discard = outDir == "-";
    std::vector<Output> outputs (entries.size());
    std::vector<bool> good (entries.size(), false);
    long long bytes = 0;

    Tavro::MultiplexedCurl client (8);
    client.userAgent = juce::String ("pellar/") + TAVRO_APP_VERSION;
    client.maxAttempts = 5;

    for (size_t i = 0; i < entries.size(); ++i)
    {
        auto sink = [&outputs, i, &outDir, &entries, discard] (Tavro::MultiplexedCurl::Transfer&, const char* data, size_t size)
        {
            auto& o = outputs[i];
            if (discard)
            {
                o.crc = crcExtend (o.crc, data, size);
                return true;
            }
            if (o.fd < 0)
                o.fd = ::open ((outDir + "/" + entries[i].name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (o.fd < 0)
                return false;
            o.crc = crcExtend (o.crc, data, size);
            return ::write (o.fd, data, size) == (ssize_t) size;
        };

        auto done = [&outputs, &good, &bytes, &entries, i] (Tavro::MultiplexedCurl::Transfer& t)
        {
            auto& o = outputs[i];
            if (! t.finished && t.bytesReceived == 0)
            {
                // A retry starts the file again.
                if (o.fd >= 0 && (::ftruncate (o.fd, 0) != 0 || ::lseek (o.fd, 0, SEEK_SET) != 0))
                    std::cerr << "cannot restart " << entries[i].name << "\n";
                o.crc = 0xffffffffu;
                return;
            }
            if (! t.finished)
                return;

            const auto written = o.close();
            good[i] = written && t.ok && t.bytesReceived == entries[i].size && ~o.crc == entries[i].crc;
            bytes += t.bytesReceived;
        };

        client.addTransfer (juce::URL (juce::String (baseUrl) + "/" + entries[i].name), done, {}, sink);
    }

    const auto start = std::chrono::steady_clock::now();
    client.perform();
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

    const auto verified = std::count (good.begin(), good.end(), true);
    std::cout << "ours_files " << verified << "/" << entries.size() << "\n"
              << "ours_bytes " << bytes << "\n"
              << "ours_seconds " << seconds << "\n"
              << "ours_peak_kb " << bench::peakMemoryKb() << "\n";
    return verified == (long) entries.size() ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    const std::vector<std::string> args (argv + 1, argv + argc);

    if ((args.size() == 2 || args.size() == 3) && args[0] == "generate")
    {
        const auto scale = args.size() == 3 ? std::atof (args[2].c_str()) : 1.0;

        if (! (scale > 0.0))
        {
            std::cerr << "bench_http2: SCALE must be a number above 0\n";
            return 2;
        }

        return generate (args[1], scale);
    }

    if ((args.size() == 5 || args.size() == 6) && args[0] == "fetch")
        return fetch (args[1], args[2], args[3], args[4], args.size() == 6 ? args[5] : std::string());

    std::cerr << "usage: bench_http2 generate DIR [SCALE] | fetch BASE_URL DIR OUT CA [PREFIX]\n";
    return 2;
}
