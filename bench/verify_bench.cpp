// The deep-verification benchmark's programs. scripts/bench verify runs both sides over the same
// files on disk (generate.js --out of a fixture) and prints the figures.
//
//   bench_verify reference DIR [--cold]   the bare loop: every file of DIR/manifest.json read in 8 MiB
//                                         chunks into one buffer, CRC-32C by ISA-L, compared with the list
//   bench_verify ours DIR PRODUCT_ID [--cold]
//                                         HOOK for the project's side: a deep, quiet verifyFiles of the
//                                         product over the same files. Not built yet: exits 3.
//
// --cold drops the files from the page cache first (posix_fadvise DONTNEED; no root needed), outside
// the timing. Output: "key value" lines (seconds, bytes, files, bad, peak_kb).

#include <juce_core/juce_core.h>

#include <isa-l/crc.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace
{
struct Entry
{
    std::string path;
    long long size = 0;
    unsigned crc = 0;
};

long long peakMemoryKb()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmHWM:", 0) == 0)
            return std::stoll (line.substr (6));
    return -1;
}

// The manifest's paths are URL paths below DIR ("/files/<id>/<crc>/<escaped name>").
std::vector<Entry> readManifest (const std::string& dir)
{
    std::vector<Entry> entries;
    const auto manifest = juce::JSON::parse (juce::File (dir).getChildFile ("manifest.json"));

    if (auto* files = manifest["files"].getArray())
        for (const auto& f : *files)
            entries.push_back ({ dir + juce::URL::removeEscapeChars (f["path"].toString()).toStdString(),
                                 (long long) (juce::int64) f["size"], (unsigned) (juce::int64) f["crc32c"] });

    return entries;
}

void dropFromCache (const std::vector<Entry>& entries)
{
    for (const auto& e : entries)
    {
        const int fd = ::open (e.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::posix_fadvise (fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close (fd);
    }
}

int reference (const std::string& dir, bool cold)
{
    const auto entries = readManifest (dir);
    if (entries.empty())
    {
        std::cerr << "no files listed in " << dir << "/manifest.json\n";
        return 1;
    }

    if (cold)
        dropFromCache (entries);

    constexpr size_t chunk = 8u << 20;
    std::vector<unsigned char> buffer (chunk);
    long long bytes = 0;
    int bad = 0;

    const auto start = std::chrono::steady_clock::now();

    for (const auto& e : entries)
    {
        const int fd = ::open (e.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
        {
            ++bad;
            continue;
        }

        // ISA-L works on the inverted register: start at ~0, invert at the end.
        unsigned crc = 0xffffffffu;
        long long size = 0;

        for (;;)
        {
            const auto n = ::read (fd, buffer.data(), chunk);
            if (n <= 0)
                break;
            crc = crc32_iscsi (buffer.data(), (int) n, crc);
            size += n;
        }

        ::close (fd);
        bytes += size;
        if (size != e.size || ~crc != e.crc)
            ++bad;
    }

    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    std::cout << "seconds " << seconds << "\nbytes " << bytes << "\nfiles " << entries.size() << "\nbad " << bad
              << "\npeak_kb " << peakMemoryKb() << "\n";
    return bad == 0 ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    const std::vector<std::string> args (argv + 1, argv + argc);
    const bool cold = ! args.empty() && args.back() == "--cold";
    const auto count = args.size() - (cold ? 1 : 0);

    if (count == 2 && args[0] == "reference")
        return reference (args[1], cold);

    if (count == 3 && args[0] == "ours")
    {
        // HOOK: the project's deep verification goes here (sandbox HOME, the product's file list from
        // the manifest, ProductManager::verifyFiles (product, deep, quiet, {}), the same key/value lines).
        std::cout << "not_implemented 1\n";
        return 3;
    }

    std::cerr << "usage: bench_verify reference DIR [--cold] | ours DIR PRODUCT_ID [--cold]\n";
    return 2;
}
