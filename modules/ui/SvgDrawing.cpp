#include <ui/SvgDrawing.h>

#include <cmath>
#include <vector>

namespace Tavro
{
namespace
{
// The software renderer, with each path it would fill or clip to counted first: the crossings per row
// that the framework's table gets, made as it makes them (a point for each step down a flattened
// segment, finer the flatter the segment). The transform is followed here as the renderer follows it.
class CountingRenderer : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    CountingRenderer (juce::Image& image, const SvgDrawLimits& l)
        : juce::LowLevelGraphicsSoftwareRenderer (image), limits (l), rows ((size_t) image.getHeight()),
          height (image.getHeight()), width (image.getWidth()),
          // Room for twice the busiest row in every row, in pairs of ints, while the old table lives on
          // beside the new one.
          maxBusiestRow ((l.maxTableBytes * 2 / 3 / juce::jmax (1, height) / (juce::int64) sizeof (int) - 1) / 4)
    {
    }

    juce::String refusal;

    void setOrigin (juce::Point<int> o) override
    {
        transforms.back() = juce::AffineTransform::translation (o).followedBy (transforms.back());
        LowLevelGraphicsSoftwareRenderer::setOrigin (o);
    }

    void addTransform (const juce::AffineTransform& t) override
    {
        transforms.back() = t.followedBy (transforms.back());
        LowLevelGraphicsSoftwareRenderer::addTransform (t);
    }

    void saveState() override
    {
        transforms.push_back (transforms.back());
        LowLevelGraphicsSoftwareRenderer::saveState();
    }

    void restoreState() override
    {
        if (transforms.size() > 1)
            transforms.pop_back();
        LowLevelGraphicsSoftwareRenderer::restoreState();
    }

    void beginTransparencyLayer (float opacity) override
    {
        transforms.push_back (transforms.back());
        LowLevelGraphicsSoftwareRenderer::beginTransparencyLayer (opacity);
    }

    void endTransparencyLayer() override
    {
        if (transforms.size() > 1)
            transforms.pop_back();
        LowLevelGraphicsSoftwareRenderer::endTransparencyLayer();
    }

    void fillPath (const juce::Path& path, const juce::AffineTransform& t) override
    {
        if (affordable (path, t))
            LowLevelGraphicsSoftwareRenderer::fillPath (path, t);
    }

    void clipToPath (const juce::Path& path, const juce::AffineTransform& t) override
    {
        if (affordable (path, t))
            LowLevelGraphicsSoftwareRenderer::clipToPath (path, t);
        else
            LowLevelGraphicsSoftwareRenderer::clipToRectangle ({});     // nothing more is drawn
    }

private:
    bool affordable (const juce::Path& path, const juce::AffineTransform& t)
    {
        if (refusal.isNotEmpty())
            return false;

        std::fill (rows.begin(), rows.end(), 0);
        const auto transform = t.followedBy (transforms.back());
        const auto bounds = path.getBoundsTransformed (transform);

        if (! bounds.intersects (juce::Rectangle<float> ((float) width, (float) height)))
            return true;     // the framework skips it too

        const double bottom = 256.0 * height;

        for (juce::PathFlatteningIterator segment (path, transform); segment.next();)
        {
            if (++segments > limits.maxSegments)
                return refuse ("a path of more than " + juce::String (limits.maxSegments) + " segments to draw");

            // Sub-row units of 1/256, clipped to the picture, as the framework steps through them.
            double y1 = std::round (segment.y1 * 256.0), y2 = std::round (segment.y2 * 256.0);

            if (! (std::isfinite (y1) && std::isfinite (y2)) || y1 == y2)
                continue;

            const double slope = ((double) segment.x2 - segment.x1) / ((double) segment.y2 - segment.y1);

            if (y1 > y2)
                std::swap (y1, y2);

            y1 = juce::jlimit (0.0, bottom, y1);
            y2 = juce::jlimit (0.0, bottom, y2);
            const auto steepness = std::abs (slope);
            const int stepSize = steepness < 256.0 ? juce::jlimit (1, 256, 256 / (1 + (int) steepness)) : 1;

            for (auto y = (juce::int64) y1; y < (juce::int64) y2;)
            {
                const auto step = juce::jmin ((juce::int64) stepSize, (juce::int64) y2 - y, 256 - (y & 255));
                if (++rows[(size_t) (y >> 8)] > maxBusiestRow)
                    return refuse ("a path crossing one row more than " + juce::String (maxBusiestRow) + " times");

                if (++crossings > limits.maxCrossings)
                    return refuse ("paths crossing the picture's rows more than " + juce::String (limits.maxCrossings) + " times");

                y += step;
            }
        }

        return true;
    }

    bool refuse (const juce::String& why)
    {
        refusal = why;
        return false;
    }

    const SvgDrawLimits& limits;
    std::vector<juce::AffineTransform> transforms { juce::AffineTransform() };
    std::vector<int> rows;
    const int height, width;
    const juce::int64 maxBusiestRow;
    juce::int64 segments = 0, crossings = 0;
};
} // namespace

juce::String drawSvgWithin (const juce::Drawable& drawable, juce::Image& image, juce::Rectangle<float> area,
                            const SvgDrawLimits& limits)
{
    CountingRenderer renderer (image, limits);
    {
        juce::Graphics g (renderer);
        drawable.drawWithin (g, area, juce::RectanglePlacement::centred, 1.0f);
    }
    return renderer.refusal;
}
} // namespace Tavro
