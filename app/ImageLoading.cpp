#include <app/ImageLoading.h>

#include <app/WebPImageFormat.h>

juce::Image loadImage (const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return {};

    if (WebPImageFormat::isWebP (data, size))
        return WebPImageFormat::decode (data, size);

    return juce::ImageFileFormat::loadFrom (data, size);
}

juce::Image loadImage (const juce::File& file)
{
    juce::MemoryBlock data;

    if (! file.existsAsFile() || ! file.loadFileAsData (data))
        return {};

    return loadImage (data.getData(), data.getSize());
}

juce::Image loadImage (juce::InputStream& stream)
{
    juce::MemoryBlock data;
    stream.readIntoMemoryBlock (data);
    return loadImage (data.getData(), data.getSize());
}
