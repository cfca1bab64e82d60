#pragma once

#include <juce_graphics/juce_graphics.h>

// Every picture the application shows is loaded here: PNG, JPEG and GIF by the framework's decoders,
// WebP by WebPImageFormat. Anything else, and damaged or incomplete data, gives a null image.
juce::Image loadImage (const void* data, size_t size);

// The same for a file's contents, and for what remains of a stream.
juce::Image loadImage (const juce::File& file);
juce::Image loadImage (juce::InputStream& stream);
