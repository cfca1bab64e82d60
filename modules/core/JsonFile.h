#pragma once

#include <juce_core/juce_core.h>

#include <core/StoredFile.h>

#include <string>

namespace Tavro
{
// A JSON object bound to a file. Values are addressed by JSON Pointer paths ("/ui/selectedFamily");
// every read takes a default. Callers change data (jsonPointerSet or setStdString) and then call save;
// nothing is saved automatically.
class JsonFile
{
public:
    JsonFile() = default;
    explicit JsonFile (const juce::String& path);
    explicit JsonFile (const juce::File& file, StoredCheck ownLink = {});
    virtual ~JsonFile() = default;

    // Binds the file and loads it. A link in the file's place is written through only with ownLink,
    // the check of the file's kind (ownJsonCheck), and only when its target reads as that kind.
    virtual void setFile (const juce::File& newFile, StoredCheck ownLink = {});

    // Reads the file (comments allowed); a missing or empty file gives an empty object. So does one that
    // cannot be read (not valid UTF-8, no JSON, its top level not an object), and a link whose target
    // does not read as the file's kind: it is kept aside with its bytes, a link as a link, and logged
    // (see readStoredJson).
    virtual void load();

    // Writes the data as multi-line JSON, replacing the file atomically. False when no file is set,
    // the data is not an object, the file could not be written, or it was unreadable and could not be
    // kept aside; the old file is then unchanged.
    virtual bool save();

    // Replaces the data with an empty object; the file is untouched until the next save.
    virtual void clear();

    const juce::File& getFile() const noexcept { return file; }

    // True when the last load found the file unreadable (the data then holds the defaults), and where
    // the file was kept, when it could be.
    bool wasUnreadable() const noexcept { return loadedUnreadable; }
    const juce::File& getKeptAside() const noexcept { return keptAside; }

    juce::String getString (const juce::String& path, const juce::String& defaultValue) const;
    bool getBool (const char* path, bool defaultValue) const;
    juce::int64 getInt64 (const char* path, juce::int64 defaultValue) const;
    int getInt (const char* path, int defaultValue) const;
    std::string getStdString (const char* path, const char* defaultValue) const;

    // Stores a UTF-8 text at the path; does not save.
    void setStdString (const char* path, const std::string& value);

    juce::var data;

protected:
    juce::File file;

private:
    StoredCheck ownLink;
    bool heldUnreadable = false;
    bool loadedUnreadable = false;
    juce::File keptAside;

    JUCE_LEAK_DETECTOR (JsonFile)
};
} // namespace Tavro

// Replaces the file's contents with the text (the options as for juce::OutputStream::writeText).
// The new contents go through Tavro::writeStoredFile for a file of the program's alone: a temporary file
// beside it, flushed to the disk and renamed over the old one with its mode and owner, so a crash or a
// full disk leaves either the old file or the new one, and the next write removes temporaries a crash
// left. A symbolic link is never written through: it is kept aside as a link. False when the file could
// not be written (also when its folder is missing); the old file is then untouched.
bool writeFileInPlace (const juce::File& file, const juce::String& text,
                       bool asUTF16 = false, bool writeUTF16ByteOrderMark = false,
                       const char* lineEndings = nullptr);
bool writeFileInPlace (const juce::File& file, const juce::MemoryBlock& block);
bool writeFileInPlace (const juce::File& file, const void* bytes, size_t size);

// The JSON text without its "//" line comments and "/* */" block comments; strings are left alone.
juce::String stripJsonComments (const juce::String& text);
