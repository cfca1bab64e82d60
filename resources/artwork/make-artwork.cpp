// Makes the icon files under icons/ (not part of the build; see README.md).
#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <regex>

using namespace juce;

// Three decimals with trailing zeros and dot trimmed: 1.500 gives "1.5", 2.000 gives "2", and a
// negative zero gives "0".
static String num (float v)
{
    auto s = String (v, 3);
    while (s.containsChar ('.') && (s.endsWithChar ('0'))) s = s.dropLastCharacters (1);
    if (s.endsWithChar ('.')) s = s.dropLastCharacters (1);
    if (s == "-0") s = "0";
    return s;
}

// Each path element becomes one absolute SVG command with its points.
static String pathToSvg (const Path& p)
{
    String d;
    Path::Iterator it (p);
    while (it.next())
    {
        switch (it.elementType)
        {
            case Path::Iterator::startNewSubPath: d << "M" << num (it.x1) << " " << num (it.y1); break;
            case Path::Iterator::lineTo: d << "L" << num (it.x1) << " " << num (it.y1); break;
            case Path::Iterator::quadraticTo: d << "Q" << num (it.x1) << " " << num (it.y1) << " " << num (it.x2) << " " << num (it.y2); break;
            case Path::Iterator::cubicTo: d << "C" << num (it.x1) << " " << num (it.y1) << " " << num (it.x2) << " " << num (it.y2) << " " << num (it.x3) << " " << num (it.y3); break;
            case Path::Iterator::closePath: d << "Z"; break;
        }
    }
    return d;
}

static Rectangle<float> tightBounds (const Path& p)
{
    // The extent is taken from the flattened curve points, so control points that lie off the
    // curve do not widen the box.
    PathFlatteningIterator it (p, {}, 0.0005f);
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    while (it.next())
        for (auto pt : { Point<float> (it.x1, it.y1), Point<float> (it.x2, it.y2) })
        {
            x0 = jmin (x0, pt.x); y0 = jmin (y0, pt.y); x1 = jmax (x1, pt.x); y1 = jmax (y1, pt.y);
        }
    return { x0, y0, x1 - x0, y1 - y0 };
}

static const char* const mitNote = "<!-- Shape from Bootstrap Icons (MIT licence, Copyright (c) 2019-2021 The Bootstrap Authors); view box cropped to the shape. -->";

// Crops a bootstrap icon and joins its paths into one path element.
static String cropIcon (const File& src, bool withComment)
{
    auto xml = XmlDocument::parse (src);
    jassert (xml != nullptr);
    StringArray ds; bool allEvenOdd = true;
    for (auto* e : xml->getChildWithTagNameIterator ("path"))
    {
        auto d = e->getStringAttribute ("d").trim();
        if (d.startsWithChar ('m'))   // a leading relative move is absolute; joined, it would not be
        {
            // the pairs after the first one of a relative move are relative lines: keep them so
            std::smatch m;
            auto str = d.toStdString();
            // A worked case: "m1 2 3 4" becomes "M1 2l 3 4": the first pair is absolute, and the
            // pairs after it stay relative under "l".
            std::regex first ("^m\\s*(-?[0-9]*\\.?[0-9]+)[\\s,]*(-?[0-9]*\\.?[0-9]+)");
            if (std::regex_search (str, m, first))
                d = "M" + String (m[1].str()) + " " + String (m[2].str()) + "l" + String (str.substr ((size_t) m.length (0)));
        }
        ds.add (d);
        // Even-odd filling is kept only when every joined path asks for it.
        allEvenOdd = allEvenOdd && e->getStringAttribute ("fill-rule") == "evenodd";
    }
    auto d = ds.joinIntoString ("");
    auto p = Drawable::parseSVGPath (d);
    auto b = tightBounds (p);
    // round outwards to 3 decimals
    auto x0 = std::floor (b.getX() * 1000.0f) / 1000.0f, y0 = std::floor (b.getY() * 1000.0f) / 1000.0f;
    auto x1 = std::ceil (b.getRight() * 1000.0f) / 1000.0f, y1 = std::ceil (b.getBottom() * 1000.0f) / 1000.0f;
    String s;
    s << "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"" << num (x0) << " " << num (y0) << " " << num (x1 - x0) << " " << num (y1 - y0) << "\">";
    if (withComment) s << mitNote;
    s << "<path" << (allEvenOdd ? " fill-rule=\"evenodd\"" : "") << " d=\"" << d << "\"/></svg>";
    return s;
}

int main (int argc, char** argv)
{
    ScopedJuceInitialiser_GUI init;
    // argv[1] is the output root: the icons are written under its "icons" folder and the font is
    // read from its "fonts" folder.
    File out (argv[1]);
    File bi ("/usr/share/bootstrap-icons/svg");

    // Each row pairs a source icon name with the file name it is written to.
    const char* table[][2] = {
        { "arrow-down-up", "arrow-down-arrow-up-solid.svg" },
        { "caret-down-fill", "caret-down-solid.svg" },
        { "check-circle", "check-circle-duotone.svg" },
        { "check-circle-fill", "check-circle-solid.svg" },
        { "cloud-arrow-down-fill", "download.svg" },
        { "gear-fill", "cog.svg" },
        { "three-dots-vertical", "ellipsis-v.svg" },
        { "exclamation-triangle-fill", "exclamation-triangle-solid.svg" },
        { "layers-fill", "layer-group.svg" },
        { "x-lg", "light_times.svg" },
        { "question-circle", "question-circle.svg" },
        { "x-circle", "times-circle.svg" },
    };
    for (auto& row : table)
    {
        auto text = cropIcon (bi.getChildFile (String (row[0]) + ".svg"), true);
        out.getChildFile ("icons").getChildFile (row[1]).replaceWithText (text + "\n");
    }

    // inline kit icons (printed for pasting into code)
    const char* inl[][2] = { { "clock", "clock" }, { "x", "delete" }, { "person-plus-fill", "login-sign-up" }, { "key-fill", "login-key" } };
    // These are printed to standard output without the licence note.
    for (auto& row : inl)
        std::cout << row[1] << ": " << cropIcon (bi.getChildFile (String (row[0]) + ".svg"), false) << "\n";

    // Word mark: Inter Bold outlines.
    {
        MemoryBlock mb;
        out.getChildFile ("fonts/Inter-Bold.otf").loadFileAsData (mb);
        auto tf = Typeface::createSystemTypefaceFor (mb.getData(), mb.getSize());
        Font f (tf);
        f.setHeight (640.0f);
        f.setExtraKerningFactor (0.06f);
        GlyphArrangement ga;
        ga.addLineOfText (f, "TAVRO", 0, 0);
        Path p;
        ga.createPath (p);
        auto b = tightBounds (p);
        // The outline is moved so its top-left corner sits at 0,0, which lets the view box start
        // at "0 0" and end at the rounded-up right and bottom edges.
        p.applyTransform (AffineTransform::translation (-b.getX(), -b.getY()));
        auto b2 = tightBounds (p);
        String s;
        s << "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " << num (std::ceil (b2.getRight())) << " " << num (std::ceil (b2.getBottom())) << "\">"
          << "<path d=\"" << pathToSvg (p) << "\"/></svg>\n";
        out.getChildFile ("icons/tavro_logo.svg").replaceWithText (s);
    }

    // App icon from the logo mark.
    {
        auto mark = Drawable::parseSVGPath ("M180 0H620A180 180 0 0 1 800 180V620A180 180 0 0 1 620 800H180A180 180 0 0 1 0 620V180A180 180 0 0 1 180 0Z");
        auto tee = Drawable::parseSVGPath ("M170 190V300H345V640H455V300H630V190Z");
        Image img (Image::ARGB, 1024, 1024, true);
        Graphics g (img);
        // The mark is drawn on an 800-unit square and scaled up to fill the 1024-pixel image.
        auto t = AffineTransform::scale (1024.0f / 800.0f);
        ColourGradient grad (Colour (0xff1ab188), 0, 0, Colour (0xff2a5fc4), 1024, 1024, false);
        g.setGradientFill (grad);
        g.fillPath (mark, t);
        g.setColour (Colours::white);
        g.fillPath (tee, t);
        auto f = out.getChildFile ("icons/app-icon.png");
        // FileOutputStream writes at the end of an existing file, so the old image is deleted
        // first.
        f.deleteFile();
        FileOutputStream os (f);
        PNGImageFormat().writeImageToStream (img, os);
    }
    return 0;
}
