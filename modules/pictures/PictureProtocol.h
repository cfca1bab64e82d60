#pragma once

#include <cstdint>

// What the program and its picture process say to each other over their socket: fixed-size records in
// the machine's own byte order (both ends are the same executable), each followed by its bytes.
namespace Tavro::pictureprotocol
{
constexpr uint32_t requestMagic = 0x51434950;   // "PICQ"
constexpr uint32_t answerMagic = 0x41434950;    // "PICA"
constexpr uint32_t readyMagic = 0x59434950;     // "PICY": sent once, when the process is ready
constexpr uint32_t refusedMagic = 0x4e434950;   // "PICN": sent instead, when it will not serve, with why
constexpr uint32_t maxMessageBytes = 1024;

struct Request
{
    uint32_t magic = requestMagic;
    uint32_t kind = 0;              // PictureRequest::Kind
    int32_t keepWidth = 0, keepHeight = 0;
    uint32_t flags = 0;
    uint32_t id = 0;                // numbers the requests to one process from 1
    int64_t maxPixels = 0;
    uint64_t size = 0;              // bytes of the picture that follow
};

enum RequestFlags : uint32_t
{
    fitWithin = 1,
    trimToProportions = 2
};

struct Answer
{
    uint32_t magic = answerMagic;
    uint32_t shown = 0;             // 1: pixels follow the message
    int32_t width = 0, height = 0;
    uint32_t pixelFormat = 0;       // juce::Image::PixelFormat: ARGB (premultiplied) or RGB
    uint32_t messageBytes = 0;      // why it was refused (UTF-8), at most maxMessageBytes
    uint32_t retiring = 0;          // 1: the process ends after this answer (it used much of its time)
    uint32_t id = 0;                // the request's it answers
};

struct Ready
{
    uint32_t magic = readyMagic;
    uint32_t messageBytes = 0;      // refused: why (UTF-8), at most maxMessageBytes
};
} // namespace Tavro::pictureprotocol
