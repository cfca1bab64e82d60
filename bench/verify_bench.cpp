// The deep-verification benchmark's programs. scripts/bench verify runs both sides over the same
// files on disk (generate.js --out of a fixture) and prints the figures.
//
//   bench_verify reference DIR [--cold]   the bare loop: every file of DIR/manifest.json read in 8 MiB
//                                         chunks into one buffer, CRC-32C by ISA-L, compared with the list
//   bench_verify ours DIR PRODUCT_ID [--cold]
//                                         the project's side: a real ProductManager in a sandbox HOME,
//                                         the family's library at DIR, the product's file list made from
//                                         the manifest and read by the file-list parser, then a deep,
//                                         quiet verifyFiles of it (the same files as the reference)
//
// --cold drops the files from the page cache first (posix_fadvise DONTNEED; no root needed), outside
// the timing. Output: "key value" lines (seconds, bytes, files, bad, peak_kb).

#include "BenchSupport.h"

#include <products/ProductManager.h>

#include <core/Constants.h>
#include <core/JsonFile.h>
#include <Network/ServerLogin.h>

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <isa-l/crc.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "support/ProductManagerTestAccess.h"

namespace
{
struct Entry
{
    std::string path;
    long long size = 0;
    unsigned crc = 0;
    int product = 0;
    std::string urlPath;    // below DIR, as the manifest gives it (escaped)
};

// The manifest's paths are URL paths below DIR ("/files/<id>/<crc>/<escaped name>").
std::vector<Entry> readManifest (const std::string& dir)
{
    std::vector<Entry> entries;
    const auto manifest = juce::JSON::parse (juce::File (dir).getChildFile ("manifest.json"));

    if (auto* files = manifest["files"].getArray())
        for (const auto& f : *files)
            entries.push_back ({ dir + juce::URL::removeEscapeChars (f["path"].toString()).toStdString(),
                                 (long long) (juce::int64) f["size"], (unsigned) (juce::int64) f["crc32c"],
                                 (int) f["product"], f["path"].toString().toStdString() });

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
              << "\npeak_kb " << bench::peakMemoryKb() << "\n";
    return bad == 0 ? 0 : 1;
}
// A private HOME for the manager's data folder, family settings and registry store.
std::string makeSandboxHome()
{
    const char* tmp = std::getenv ("TMPDIR");
    std::string templ = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/tavro-bench-home-XXXXXX";

    if (::mkdtemp (templ.data()) == nullptr)
        return {};

    ::setenv ("HOME", templ.c_str(), 1);
    const auto runtime = templ + "/run";
    ::mkdir (runtime.c_str(), 0700);
    ::setenv ("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    return templ;
}

int ours (const std::string& dir, int productId, bool cold)
{
    std::vector<Entry> entries;

    for (auto& e : readManifest (dir))
        if (e.product == productId)
            entries.push_back (e);

    if (entries.empty())
    {
        std::cerr << "no files of " << productId << " listed in " << dir << "/manifest.json\n";
        return 1;
    }

    const auto home = makeSandboxHome();

    if (home.empty())
    {
        std::cerr << "no sandbox home\n";
        return 1;
    }

    int status = 0;

    {
        juce::MessageManager::getInstance();
        dataFolder.createDirectory();
        Tavro::ServerLogin session (dataFolder.get(), "pellar", "https://127.0.0.1:9");
        Tavro::JsonFile settings;
        ProductManager manager (session, settings);
        manager.setLibraryFolder ("BENCH", juce::File (dir), false);

        // The file list as the service would send it: every file below the family's placeholder, with
        // the date it has on disk.
        juce::Array<juce::var> files;
        juce::int64 total = 0;

        for (const auto& e : entries)
        {
            struct stat info;
            const auto mtime = ::stat (e.path.c_str(), &info) == 0 ? (juce::int64) info.st_mtim.tv_sec * 1000 : 0;
            auto* file = new juce::DynamicObject();
            file->setProperty ("NAME", "$bench$" + juce::URL::removeEscapeChars (e.urlPath));
            file->setProperty ("SIZE", (juce::int64) e.size);
            file->setProperty ("CRC32C", (juce::int64) e.crc);
            file->setProperty ("MTIME", juce::Time (mtime).toISO8601 (true));
            files.add (juce::var (file));
            total += e.size;
        }

        auto* root = new juce::DynamicObject();
        root->setProperty ("files", files);
        root->setProperty ("total_length", total);
        const auto parsed = product::parseFileList (juce::var (root));

        product::Instance record;
        record.info.id = productId;
        record.info.family = "BENCH";
        record.info.category = "exp";
        record.info.displayName = "Bench";
        record.info.version = "1.0.0";
        record.setFiles (parsed.files);
        record.totalLength = total;
        auto& product = testAccess (manager).addProduct (std::move (record));

        if (cold)
            dropFromCache (entries);

        const auto start = std::chrono::steady_clock::now();
        const auto result = testAccess (manager).verifyFiles (product, true, true, {});
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

        const auto bad = result.listedFiles - result.okFiles;
        std::cout << "seconds " << seconds << "\nbytes " << result.okBytes << "\nfiles " << result.listedFiles
                  << "\nbad " << bad << "\npeak_kb " << bench::peakMemoryKb() << "\n";
        status = bad == 0 && result.listedFiles == (int) entries.size() ? 0 : 1;
    }

    juce::MessageManager::deleteInstance();
    std::error_code ec;
    std::filesystem::remove_all (home, ec);
    return status;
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
        return ours (args[1], std::atoi (args[2].c_str()), cold);

    std::cerr << "usage: bench_verify reference DIR [--cold] | ours DIR PRODUCT_ID [--cold]\n";
    return 2;
}
