/*
 * Lists the bundled licence files and joins them into one Markdown document. Each section gets a
 * "# " heading, its embedded text in a fenced block with trailing whitespace cut, and a "---" rule
 * after it. getSections holds the list in a function-local static, built on the first call and
 * shared after that.
 */
#include <app/views/LicensingText.h>

#include <ui/Resources.h>

namespace LicensingText
{
const std::vector<Section>& getSections()
{
    static const std::vector<Section> sections {
        { "libpng", "libpng16-16.copyright.txt" },
        { "libjpeg-turbo", "libjpeg62-turbo.copyright.txt" },
        { "zlib", "zlib1g.copyright.txt" },
        { "libcurl", "libcurl4.copyright.txt" },
        { "nghttp2", "libnghttp2-14.copyright.txt" },
        { "OpenSSL", "libssl3.copyright.txt" },
        { "libwebp", "libwebp7.copyright.txt" },
        { "ISA-L", "libisal2.copyright.txt" },
        { "FreeType", "libfreetype6.copyright.txt" },
        { "GLib", "libglib2.0-0.copyright.txt" },
        { "gdk-pixbuf", "libgdk-pixbuf-2.0-0.copyright.txt" },
        { "libnotify", "libnotify4.copyright.txt" },
        { "JUCE", "JUCE-GPLv3.txt" },
        { "Inter", "Inter-OFL.txt" },
        { "Bootstrap Icons", "bootstrap-icons-MIT.txt" },
    };

    return sections;
}

juce::String build()
{
    juce::String text;

    for (const auto& section : getSections())
    {
        int size = 0;
        // The resource name is derived from the file name; the length comes back through size.
        const auto* data = Tavro::findEmbeddedResource (Tavro::makeResourceName (section.fileName).toRawUTF8(), size);

        // The files are plain text: shown preformatted, so that their indented and numbered lines stay
        // as written instead of being read as Markdown lists.
        text << "# " << section.title << "\n\n```\n";
        // A null pointer or a zero size shows the placeholder instead. The text is read to exactly
        // size bytes.
        text << (data != nullptr && size > 0 ? juce::String::fromUTF8 (data, size).trimEnd() : juce::String ("(licence text missing)"));
        // Every section, the last included, ends with a rule.
        text << "\n```\n\n---\n\n";
    }

    return text;
}
} // namespace LicensingText
