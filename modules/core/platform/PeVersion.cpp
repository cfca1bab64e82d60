/*
 * Reads the fixed version numbers of a Windows PE file by walking from its headers into the
 * resource section. PeReader opens the file once and serves bounded positioned reads.
 * readPeFileVersion reads the DOS header, the COFF header, the optional header and the section
 * table. It then uses rvaToOffset to turn each resource address into a file offset, and
 * readDirectory to descend three resource levels to the version data. Any failed check returns
 * none rather than a partial result.
 */
#include "PeVersion.h"
#include "../FileDescriptors.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Tavro::platform
{
namespace
{
constexpr juce::uint32 rtVersion = 16;
constexpr juce::uint32 fixedInfoSignature = 0xFEEF04BD;
constexpr size_t maxSections = 96;  // the PE loader's own limit
constexpr size_t maxEntries = 4096; // far more than any real resource directory holds

// Little-endian reads assembled byte by byte, so the host's byte order and the pointer's alignment
// do not matter.
juce::uint16 u16 (const unsigned char* p) { return (juce::uint16) (p[0] | (p[1] << 8)); }
juce::uint32 u32 (const unsigned char* p)
{
    return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24);
}

class PeReader
{
public:
    explicit PeReader (const juce::File& file)
    {
        // A plug-in folder is the user's: a pipe or device there is refused, never waited on.
        struct stat st {};
        // When opening fails, fd stays invalid and size stays 0, so every read fails and
        // readPeFileVersion returns none at its first check.
        if (descriptors::openRegularFile (file.getFullPathName().toStdString(), descriptors::FinalLink::follow, fd, &st))
            size = (juce::uint64) st.st_size;
    }

    PeReader (const PeReader&) = delete;
    PeReader& operator= (const PeReader&) = delete;

    bool read (juce::uint64 offset, void* dest, size_t n) const
    {
        // Testing n against size - offset, after offset <= size, avoids adding offset + n. A huge
        // offset from a damaged header cannot wrap. Example: size 1000, offset 990, n 16: 16 > 10,
        // refused.
        if (! fd.valid() || offset > size || n > size - offset)
            return false;
        auto* out = static_cast<char*> (dest);
        size_t done = 0;
        while (done < n)
        {
            // pread uses no shared file position, so the const reads need no seeking. A short read
            // loops for the rest, and a zero return (the file shrank) fails.
            const auto got = pread (fd.get(), out + done, n - done, (off_t) (offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            done += (size_t) got;
        }
        return true;
    }

    juce::uint64 fileSize() const { return size; }

private:
    descriptors::Fd fd;
    juce::uint64 size = 0;
};

struct Section
{
    // Filled from each 40-byte section header: virtual address at byte 12, virtual size at 8, raw
    // size at 16, raw offset at 20.
    juce::uint32 virtualAddress, virtualSize, rawSize, rawOffset;
};

// The file offset of n bytes at a relative virtual address, or none when they are not all in one section's
// raw data.
std::optional<juce::uint64> rvaToOffset (const std::vector<Section>& sections, juce::uint32 rva, juce::uint32 n)
{
    for (auto& s : sections)
    {
        const juce::uint64 start = s.virtualAddress;
        // Bytes past the section's virtual size are not part of the image.
        const juce::uint64 extent = s.virtualSize != 0 ? juce::jmin (s.rawSize, s.virtualSize) : s.rawSize;
        // The whole n-byte range must lie in one section, and the sum is taken in 64 bits.
        // Example: section at 0x2000 with extent 0x400; rva 0x23F8 with n 16 ends at 0x2408 >
        // 0x2400, refused.
        if (rva >= start && (juce::uint64) rva + n <= start + extent)
            return (juce::uint64) s.rawOffset + (rva - start);
    }
    return std::nullopt;
}

struct DirectoryEntry
{
    juce::uint32 name, offset;
};

// The entries of one resource directory (offset relative to the resource section's start).
std::optional<std::vector<DirectoryEntry>> readDirectory (const PeReader& pe, const std::vector<Section>& sections,
                                                         juce::uint32 resourceRva, juce::uint32 offset)
{
    unsigned char header[16];
    const auto at = rvaToOffset (sections, resourceRva + offset, sizeof (header));
    if (! at || ! pe.read (*at, header, sizeof (header)))
        return std::nullopt;

    // The header's last two 16-bit fields count named and id entries, which follow it as 8-byte
    // pairs. An empty directory counts as failure, which lets callers take element [0] unchecked.
    const size_t count = (size_t) u16 (header + 12) + u16 (header + 14);
    if (count == 0 || count > maxEntries)
        return std::nullopt;

    std::vector<unsigned char> raw (count * 8);
    const auto entriesAt = rvaToOffset (sections, resourceRva + offset + 16, (juce::uint32) raw.size());
    if (! entriesAt || ! pe.read (*entriesAt, raw.data(), raw.size()))
        return std::nullopt;

    std::vector<DirectoryEntry> entries;
    for (size_t i = 0; i < count; ++i)
        entries.push_back ({ u32 (raw.data() + i * 8), u32 (raw.data() + i * 8 + 4) });
    return entries;
}

// The high bit of an entry's offset marks a subdirectory; the other bits are an offset from the
// resource section's start.
constexpr juce::uint32 subdirectoryBit = 0x80000000u;
} // namespace

std::optional<FixedFileVersion> readPeFileVersion (const juce::File& file)
{
    PeReader pe (file);

    unsigned char dos[64];
    if (! pe.read (0, dos, sizeof (dos)) || dos[0] != 'M' || dos[1] != 'Z')
        return std::nullopt;

    // The 32-bit field at 0x3c of the DOS header gives where the "PE\0\0" signature and the
    // 20-byte COFF header begin.
    const juce::uint32 peOffset = u32 (dos + 0x3c);
    unsigned char coff[24];
    if (! pe.read (peOffset, coff, sizeof (coff)) || std::memcmp (coff, "PE\0\0", 4) != 0)
        return std::nullopt;

    // Section count and optional header size, at COFF bytes 2 and 16 after the 4-byte signature.
    // At least 2 bytes are needed to read the magic.
    const size_t numSections = u16 (coff + 6);
    const size_t optionalSize = u16 (coff + 20);
    if (numSections == 0 || numSections > maxSections || optionalSize < 2)
        return std::nullopt;

    std::vector<unsigned char> optional (optionalSize);
    if (! pe.read ((juce::uint64) peOffset + 24, optional.data(), optional.size()))
        return std::nullopt;

    // PE32 and PE32+ differ in where the data directories start.
    const auto magic = u16 (optional.data());
    size_t countAt = 0, directoriesAt = 0;
    if (magic == 0x10b)
        countAt = 92, directoriesAt = 96;
    else if (magic == 0x20b)
        countAt = 108, directoriesAt = 112;
    else
        return std::nullopt;

    // Resources are the third 8-byte data directory (address, size), so the header must declare at
    // least 3 directories and hold all of the third.
    const size_t resourceDirectoryAt = directoriesAt + 2 * 8;
    if (optionalSize < resourceDirectoryAt + 8 || u32 (optional.data() + countAt) < 3)
        return std::nullopt;

    const juce::uint32 resourceRva = u32 (optional.data() + resourceDirectoryAt);
    if (resourceRva == 0)
        return std::nullopt;

    // The section table follows the optional header at its declared size, 40 bytes per section.
    std::vector<unsigned char> table (numSections * 40);
    if (! pe.read ((juce::uint64) peOffset + 24 + optionalSize, table.data(), table.size()))
        return std::nullopt;

    std::vector<Section> sections;
    for (size_t i = 0; i < numSections; ++i)
    {
        const auto* s = table.data() + i * 40;
        sections.push_back ({ u32 (s + 12), u32 (s + 8), u32 (s + 16), u32 (s + 20) });
    }

    // Type RT_VERSION, then its first name, then its first language: three levels, no deeper.
    const auto types = readDirectory (pe, sections, resourceRva, 0);
    if (! types)
        return std::nullopt;

    juce::uint32 offset = 0;
    bool found = false;
    for (auto& e : *types)
    {
        // Only an entry whose name equals rtVersion and that leads to a subdirectory is taken.
        if (e.name == rtVersion && (e.offset & subdirectoryBit) != 0)
        {
            offset = e.offset & ~subdirectoryBit;
            found = true;
            break;
        }
    }
    if (! found)
        return std::nullopt;

    const auto names = readDirectory (pe, sections, resourceRva, offset);
    // Only the first name and its first language are followed; a version resource under any later
    // one is not read.
    if (! names || ((*names)[0].offset & subdirectoryBit) == 0)
        return std::nullopt;

    const auto languages = readDirectory (pe, sections, resourceRva, (*names)[0].offset & ~subdirectoryBit);
    if (! languages || ((*languages)[0].offset & subdirectoryBit) != 0)
        return std::nullopt;

    unsigned char dataEntry[16];
    // A leaf's offset points at a 16-byte data entry whose first word is an RVA, not a section
    // offset, and whose second is the size.
    const auto dataEntryAt = rvaToOffset (sections, resourceRva + (*languages)[0].offset, sizeof (dataEntry));
    if (! dataEntryAt || ! pe.read (*dataEntryAt, dataEntry, sizeof (dataEntry)))
        return std::nullopt;

    // VS_VERSIONINFO: length, value length, type, the key "VS_VERSION_INFO" in UTF-16 with its null,
    // padding to 32 bits, then the fixed block of 52 bytes.
    constexpr size_t keyAt = 6, fixedAt = 40, fixedSize = 52;
    const juce::uint32 dataRva = u32 (dataEntry);
    const juce::uint32 dataSize = u32 (dataEntry + 4);
    // The data must cover the header, the key and the fixed block: 40 + 52 = 92 bytes.
    if (dataSize < fixedAt + fixedSize)
        return std::nullopt;

    unsigned char info[fixedAt + fixedSize];
    const auto infoAt = rvaToOffset (sections, dataRva, sizeof (info));
    if (! infoAt || ! pe.read (*infoAt, info, sizeof (info)))
        return std::nullopt;

    const char* key = "VS_VERSION_INFO";
    // The loop runs to i <= strlen, so the key's terminating null is compared too, and a longer
    // key fails.
    for (size_t i = 0; i <= std::strlen (key); ++i)
        if (u16 (info + keyAt + i * 2) != (juce::uint16) (unsigned char) key[i])
            return std::nullopt;

    // The value length must hold the whole fixed block, and the block must start with the
    // signature.
    if (u16 (info + 2) < fixedSize || u32 (info + fixedAt) != fixedInfoSignature)
        return std::nullopt;

    FixedFileVersion v;
    // Past the signature (byte 0) and the structure version (byte 4), the file version words sit
    // at 8 and 12 and the product version words at 16 and 20.
    v.fileVersionMS = u32 (info + fixedAt + 8);
    v.fileVersionLS = u32 (info + fixedAt + 12);
    v.productVersionMS = u32 (info + fixedAt + 16);
    v.productVersionLS = u32 (info + fixedAt + 20);
    return v;
}
} // namespace Tavro::platform
