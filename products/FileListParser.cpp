/*
 * Turns a parsed JSON file list into shared, read-only snapshots of its files and download
 * addresses, plus the problems to log. parseUnsigned32 and addressKey fold each "urls" member name
 * into the same int key that a file's CRC32C gives, so parseFileList can pair files with addresses
 * and notice clashes on either side. checkStoredPath decides which names are kept, and
 * countRefusedEntries repeats the skip and path rules without building anything.
 */
#include "FileListParser.h"
#include "DecimalPrefix.h"
#include "StoredPaths.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

namespace product
{
uint32_t parseUnsigned32 (const juce::String& text)
{
    // Any value beyond 32 bits reads as all bits set, whatever its sign.
    const auto number = readDecimalPrefix (text, 0x100000000ull);

    if (number.magnitude > 0xffffffffull)
        return 0xffffffffu;

    const auto result = (uint32_t) number.magnitude;
    // A minus negates modulo 2^32: "-1" has magnitude 1 and returns 0xffffffff, the same key as
    // the text "4294967295".
    return number.negative ? (uint32_t) (0u - result) : result;
}

int addressKey (uint32_t crc) noexcept
{
    int key;
    static_assert (sizeof (key) == sizeof (crc));
    // Copying the bytes keeps the bit pattern without a narrowing conversion: a checksum of
    // 0xffffffff gives the key -1.
    std::memcpy (&key, &crc, sizeof (key));
    return key;
}

bool isSkippedFileListName (const juce::String& name)
{
    return name.endsWithIgnoreCase (".nksf") || name.contains ("$nks_system$");
}

bool isFileList (const juce::var& root)
{
    return root.getDynamicObject() != nullptr && root["files"].isArray();
}

bool isInstallerPath (const juce::String& storedPath)
{
    return storedPath.endsWithIgnoreCase (".exe");
}

ParsedFileList parseFileList (const juce::var& root)
{
    // Lists have thousands of entries: member names are looked up once, containers are sized once.
    static const juce::Identifier urlsId ("urls"), filesId ("files"), totalLengthId ("total_length"),
                                  nameId ("NAME"), mtimeId ("MTIME"), sizeId ("SIZE"), crcId ("CRC32C");

    ParsedFileList parsed;
    auto urls = std::make_shared<UrlMap>();
    auto files = std::make_shared<FileList>();

    // Which member name gave each key, to notice two addresses folded onto one key.
    std::unordered_map<int, juce::String> keyNames;

    if (auto* urlObject = root[urlsId].getDynamicObject())
    {
        const auto& members = urlObject->getProperties();
        urls->reserve ((size_t) members.size());
        keyNames.reserve ((size_t) members.size());

        for (const auto& member : members)
        {
            const auto name = member.name.toString();
            const auto key = addressKey (parseUnsigned32 (name));
            auto address = member.value.toString().toStdString();
            const auto existing = urls->find (key);

            // A repeated key with the same address is not reported. With a different address the
            // clash is logged and the later member wins, since the assignment below overwrites the
            // earlier one.
            if (existing != urls->end() && existing->second != address)
                parsed.problems.add ("Two download addresses share the key " + juce::String (key) + ": "
                                     + printableForLog (keyNames[key]) + " and " + printableForLog (name));

            (*urls)[key] = std::move (address);
            keyNames[key] = name;
        }
    }

    struct Identity
    {
        juce::String path;
        juce::int64 crc;
        juce::int64 size;
    };

    // Keyed by the address text held in urls, which outlives this map.
    std::unordered_map<std::string_view, Identity> byAddress;

    // Lists give most files the same date: the last text read is remembered.
    juce::String lastMtimeText;
    juce::int64 lastMtime = 0;

    if (auto* fileArray = root[filesId].getArray())
    {
        files->reserve ((size_t) fileArray->size());
        byAddress.reserve ((size_t) fileArray->size());

        for (const auto& element : *fileArray)
        {
            auto* object = element.getDynamicObject();
            const auto name = element[nameId].toString();
            juce::int64 mtime = 0;

            if (object != nullptr && object->hasProperty (mtimeId))
            {
                const auto text = object->getProperty (mtimeId).toString();

                // An empty text is parsed each time rather than matched against the initial empty
                // cache. Matching would hand it the initial 0 instead of what fromISO8601 gives.
                if (text != lastMtimeText || lastMtimeText.isEmpty())
                {
                    lastMtime = juce::Time::fromISO8601 (text).toMilliseconds();
                    lastMtimeText = text;
                }

                mtime = lastMtime;
            }

            // Skipped names are neither refused nor reported, so they do not raise refusedEntries.
            if (isSkippedFileListName (name))
                continue;

            const auto check = checkStoredPath (name);

            if (! check.ok)
            {
                parsed.problems.add ("Refused path in file list (" + check.reason + "): " + printableForLog (name));
                ++parsed.refusedEntries;
                continue;
            }

            Filesystem::File file;
            file.path = check.path.toStdString();
            file.size = (juce::int64) element[sizeId];
            const auto rawCrc = (juce::int64) element[crcId];
            // Only the low 32 bits form the checksum and the address key. rawCrc keeps the full
            // value, so two files whose checksums differ only above bit 31 still count as
            // different files.
            file.crc32c = (uint32_t) (rawCrc & 0xffffffff);
            file.mtime = mtime;

            if (const auto address = urls->find (addressKey (file.crc32c)); address != urls->end())
            {
                // The first file is kept for each address. A later file with the same checksum and
                // size is taken as the same content and passes without a report.
                const auto [it, inserted] = byAddress.try_emplace (std::string_view (address->second), Identity { check.path, rawCrc, file.size });

                if (! inserted && (it->second.crc != rawCrc || it->second.size != file.size))
                    parsed.problems.add ("Two files share one download address: " + printableForLog (it->second.path)
                                         + " and " + printableForLog (check.path));
            }

            files->push_back (file);
        }
    }

    // Without "total_length", totalLength stays empty, so the product keeps its previous total.
    if (auto* object = root.getDynamicObject(); object != nullptr && object->hasProperty (totalLengthId))
        parsed.totalLength = (juce::int64) object->getProperty (totalLengthId);

    parsed.files = std::move (files);
    parsed.urls = std::move (urls);
    return parsed;
}

// Uses the same skip and checkStoredPath tests as parseFileList, so for the same root it gives the
// same number as ParsedFileList::refusedEntries.
int countRefusedEntries (const juce::var& root)
{
    int refused = 0;

    if (auto* fileArray = root["files"].getArray())
        for (const auto& element : *fileArray)
            if (const auto name = element["NAME"].toString(); ! isSkippedFileListName (name) && ! checkStoredPath (name).ok)
                ++refused;

    return refused;
}
} // namespace product
