#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// The fixed version block (VS_FIXEDFILEINFO) of a Windows executable or DLL, read from the PE file's
// resource section. Only the headers and the version resource are read, never the whole file.
namespace Tavro::platform
{
struct FixedFileVersion
{
    juce::uint32 fileVersionMS = 0;    // major << 16 | minor
    juce::uint32 fileVersionLS = 0;    // build << 16 | revision
    juce::uint32 productVersionMS = 0;
    juce::uint32 productVersionLS = 0;
};

/** None when the file is not a PE file, has no version resource, or the block's signature is not
    0xFEEF04BD; every offset is checked against the file, so a damaged file gives none. */
std::optional<FixedFileVersion> readPeFileVersion (const juce::File& file);
} // namespace Tavro::platform
