#include <ui/StackBlur.h>

#include <cstdint>
#include <vector>

namespace Tavro
{
namespace
{
// Every output value is the triangle-weighted sum of the 2r + 1 inputs around it, divided by (r + 1)^2
// and rounded. The sums are kept exactly in integers, so a mirrored input gives a mirrored output and
// nothing drifts along a line. Three running sums make the cost independent of the radius:
//   sum    = sum over j of (r + 1 - |j - x|) * p[j]
//   sumOut = p[x - r] + ... + p[x]          (weights that fall by one at the next step)
//   sumIn  = p[x + 1] + ... + p[x + r]      (weights that rise by one at the next step)

// Rounded division by a fixed divisor as a multiply and a shift. With d < 2^16 and numerators below
// 2^24 (255 × d + d / 2 is), m = ceil (2^k / d) for k = 24 + ceil (log2 d) gives the exact quotient.
struct Divider
{
    explicit Divider (uint32_t d) : half (d / 2)
    {
        int bits = 0;
        while ((1u << bits) < d)
            ++bits;

        shift = 24 + bits;
        multiplier = ((uint64_t { 1 } << shift) + d - 1) / d;
    }

    uint8_t operator() (uint32_t sum) const noexcept
    {
        return (uint8_t) (((uint64_t) (sum + half) * multiplier) >> shift);
    }

    uint32_t half;
    int shift;
    uint64_t multiplier;
};

// One row of `width` pixels of C bytes. The row is first copied with its edge pixels repeated r times
// on the left and r + 1 times on the right, so the window never needs clamping and the originals
// survive while the output is written in place.
template <int C>
void blurRow (uint8_t* row, int width, int radius, const Divider& divide, std::vector<uint8_t>& padded)
{
    const int pad = radius;
    padded.resize ((size_t) (width + 2 * radius + 1) * C);

    for (int i = 0; i < pad; ++i)
        std::copy_n (row, C, padded.data() + (size_t) i * C);

    std::copy_n (row, (size_t) width * C, padded.data() + (size_t) pad * C);

    for (int i = 0; i <= radius; ++i)
        std::copy_n (row + (size_t) (width - 1) * C, C, padded.data() + (size_t) (pad + width + i) * C);

    uint32_t sum[C] = {}, sumIn[C] = {}, sumOut[C] = {};

    for (int j = -radius; j <= radius; ++j)
    {
        const uint8_t* p = padded.data() + (size_t) (j + pad) * C;
        const auto weight = (uint32_t) (radius + 1 - std::abs (j));

        for (int c = 0; c < C; ++c)
        {
            sum[c] += p[c] * weight;
            (j <= 0 ? sumOut[c] : sumIn[c]) += p[c];
        }
    }

    const uint8_t* leaving = padded.data();                                // p[x - r]
    const uint8_t* next = padded.data() + (size_t) (radius + 1) * C;       // p[x + 1]
    const uint8_t* entering = padded.data() + (size_t) (2 * radius + 1) * C; // p[x + r + 1]

    for (int x = 0; x < width; ++x)
    {
        for (int c = 0; c < C; ++c)
        {
            row[c] = divide (sum[c]);
            sum[c] = sum[c] - sumOut[c] + sumIn[c] + entering[c];
            sumOut[c] = sumOut[c] - leaving[c] + next[c];
            sumIn[c] = sumIn[c] + entering[c] - next[c];
        }

        row += C;
        leaving += C;
        next += C;
        entering += C;
    }
}

template <int C>
void blurRows (juce::Image::BitmapData& data, int radius, const Divider& divide)
{
    std::vector<uint8_t> padded;

    for (int y = 0; y < data.height; ++y)
        blurRow<C> (data.getLinePointer (y), data.width, radius, divide, padded);
}

// The vertical pass runs the same recurrence for every byte of a row at once, reading rows in order,
// with a ring of the 2r + 1 original rows around the current one.
void blurColumns (juce::Image::BitmapData& data, int radius, const Divider& divide)
{
    const int div = 2 * radius + 1;
    const int last = data.height - 1;
    const auto rowBytes = (size_t) data.width * (size_t) data.pixelStride;

    std::vector<uint32_t> sum (rowBytes, 0), sumIn (rowBytes, 0), sumOut (rowBytes, 0);
    std::vector<uint8_t> ring (rowBytes * (size_t) div);

    auto row = [&] (int y) { return data.getLinePointer (juce::jlimit (0, last, y)); };
    auto slot = [&] (int index) { return ring.data() + (size_t) index * rowBytes; };

    for (int j = -radius; j <= radius; ++j)
    {
        const uint8_t* src = row (j);
        std::copy (src, src + rowBytes, slot (j + radius));
        const auto weight = (uint32_t) (radius + 1 - std::abs (j));
        auto& near = j <= 0 ? sumOut : sumIn;

        for (size_t i = 0; i < rowBytes; ++i)
        {
            sum[i] += src[i] * weight;
            near[i] += src[i];
        }
    }

    for (int y = 0; y < data.height; ++y)
    {
        uint8_t* out = data.getLinePointer (y);

        for (size_t i = 0; i < rowBytes; ++i)
            out[i] = divide (sum[i]);

        // Row y + r + 1 is read before anything below row y is written; near the bottom it is the
        // last row, which is written only in the final step, after its last use.
        uint8_t* oldRow = slot (y % div);                           // row y - r, as it was
        const uint8_t* entering = row (y + radius + 1);
        const uint8_t* next = slot ((y + radius + 1) % div);        // row y + 1, as it was

        for (size_t i = 0; i < rowBytes; ++i)
        {
            const uint32_t leaving = oldRow[i];
            const uint32_t in = entering[i];
            const uint32_t n = next[i];
            oldRow[i] = (uint8_t) in;

            sum[i] = sum[i] - sumOut[i] + sumIn[i] + in;
            sumOut[i] = sumOut[i] - leaving + n;
            sumIn[i] = sumIn[i] + in - n;
        }
    }
}
} // namespace

void applyStackBlur (juce::Image& image, int radius)
{
    if (radius <= 0 || ! image.isValid())
        return;

    radius = juce::jmin (radius, maxStackBlurRadius);

    juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    const Divider divide ((uint32_t) ((radius + 1) * (radius + 1)));

    switch (data.pixelStride)
    {
        case 1: blurRows<1> (data, radius, divide); break;
        case 3: blurRows<3> (data, radius, divide); break;
        case 4: blurRows<4> (data, radius, divide); break;
        default: jassertfalse; return;
    }

    blurColumns (data, radius, divide);
}

} // namespace Tavro
