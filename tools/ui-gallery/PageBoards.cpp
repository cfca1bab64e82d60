// The boards of the product pages: product cards in their states, the plug-in header, the expansions
// header while a batch downloads, and a family page at rest and scrolled (its header stuck to the top).
// The product core they need runs in a private home folder, so the gallery never touches real settings.
#include "Board.h"

#include <app/GUI_LookAndFeel.h>
#include <app/ViewColours.h>
#include <app/views/GUI_ContentArea.h>
#include <core/JsonFile.h>
#include <Network/ServerLogin.h>

#include <cstdlib>

#include "support/ProductManagerTestAccess.h"

namespace gallery
{
namespace
{
// HOME points into a temporary folder while the boards are made.
struct PrivateHome
{
    // Saves HOME and XDG_CACHE_HOME, then points HOME at a new, empty folder under the temp
    // directory. XDG_CACHE_HOME is unset so that cache paths falling back to HOME also land in
    // that folder.
    PrivateHome()
    {
        if (const char* h = std::getenv ("HOME"))
            previous = h;

        if (const char* c = std::getenv ("XDG_CACHE_HOME"))
            previousCache = c;

        // getNonexistentChildFile picks a name not yet taken, so runs that overlap get separate
        // homes.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("gallery-home", {}, false);
        folder.createDirectory();
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        unsetenv ("XDG_CACHE_HOME");
    }

    ~PrivateHome()
    {
        // HOME is restored before the folder is removed. XDG_CACHE_HOME is set back only if it
        // held a value.
        setenv ("HOME", previous.toRawUTF8(), 1);

        if (previousCache.isNotEmpty())
            setenv ("XDG_CACHE_HOME", previousCache.toRawUTF8(), 1);

        folder.deleteRecursively();
    }

    juce::File folder;
    juce::String previous, previousCache;
};

// Builds a placeholder image: a diagonal gradient from a to b in a rounded rectangle whose corner
// radius is 8 % of the shorter side, with the text centred at 30 % of the height. For 256 × 256,
// that gives a radius of 20.48 and a font height of 76.8.
juce::Image artwork (int w, int h, juce::Colour a, juce::Colour b, const juce::String& text)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient (a, 0.0f, 0.0f, b, (float) w, (float) h, false));
    g.fillRoundedRectangle (juce::Rectangle<float> (0.0f, 0.0f, (float) w, (float) h), (float) juce::jmin (w, h) * 0.08f);
    g.setColour (juce::Colours::white.withAlpha (0.85f));
    g.setFont ((float) h * 0.3f);
    g.drawText (text, 0, 0, w, h, juce::Justification::centred);
    return image;
}

// Encodes in memory, then replaces the whole file, so no bytes of an older, longer file remain.
void writePng (const juce::File& file, const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    file.replaceWithData (out.getData(), out.getDataSize());
}

// Fixed download figures: 1.234 of 4.56 GB and 9 of 40 files done, three items queued, 12.4 MB/s.
// batchStart is taken from the current time on every call, so the batch always appears to have run
// for six minutes.
ProgressFigures downloading()
{
    ProgressFigures f;
    f.queueSize = 3;
    f.bytesTotal = 4'560'000'000LL;
    f.bytesDone = 1'234'000'000LL;
    f.fileCount = 40;
    f.filesDone = 9;
    f.bytesPerSecond = 12'400'000;
    f.batchStart = juce::Time::getCurrentTime() - juce::RelativeTime::minutes (6);
    return f;
}

// Owns a throwaway product core and the services the views share, and renders four boards from
// them. Members are built in declaration order: home comes first, so every file is created under
// it, and it is destroyed last, after all the services.
class PageBoards
{
public:
    PageBoards()
    {
        icons = home.folder.getChildFile ("icons");
        icons.createDirectory();
        settings = std::make_unique<Tavro::JsonFile> (home.folder.getChildFile ("settings.json"));
        session = std::make_unique<Tavro::ServerLogin> (home.folder.getChildFile ("data"), "pellar", "https://127.0.0.1:9");
        manager = std::make_unique<ProductManager> (*session, *settings);

        GUI_IconLoader::Sources sources;
        // Every image address maps to a file of that name in the icons folder; add writes the PNGs
        // there under the names it puts into the records.
        sources.cacheFile = [this] (const std::string& address) { return icons.getChildFile (juce::String (address)); };
        loader = std::make_unique<GUI_IconLoader> (*manager, sources);
        formatter = std::make_unique<ProgressFormatter> ([] { return downloading(); });
        // Ticks the formatter once before any board is made, so it has already taken its figures.
        formatter->timerCallback();

        // Called last because it needs the manager and the icons folder.
        addCatalogue();
    }

    ~PageBoards()
    {
        // The download queue is emptied first. The formatter and the loader, which is stopped
        // before it is destroyed, then go before the manager they were built on.
        testAccess (*manager).queue().takeAll();
        formatter.reset();
        loader->stop();
        loader.reset();
        manager.reset();
    }

    juce::StringArray render (const juce::File& folder, GUI_LookAndFeel& laf)
    {
        // The four paths come in render order; a failed write adds an empty string.
        juce::StringArray written;
        written.add (renderCards (folder, laf));
        written.add (renderPluginHeader (folder, laf));
        written.add (renderExpansionsHeader (folder, laf));
        written.add (renderPage (folder, laf));
        return written;
    }

private:
    // Adds a record through the test access and writes its icon; id 101 gets the hue (101 % 13) /
    // 13 = 10/13. status and activity are set on the stored record that addProduct returns,
    // because the local one has been moved from.
    product::Instance& add (int id, const char* category, const juce::String& name, int status, int activity = 0)
    {
        product::Instance record;
        record.info.id = id;
        // This is the same family string that renderPage gives both content areas.
        record.info.family = "VINTREL";
        record.info.category = category;
        record.info.displayName = name;
        record.info.version = "2.4.1";
        // The logo name matches the icon file written below, so the loader's cache mapping finds
        // it.
        record.info.logo = std::to_string (id) + "_icon.png";
        record.info.paymentDate = "2021-03-04";
        record.info.releaseDate = "2021-03-01";
        auto& added = testAccess (*manager).addProduct (std::move (record));
        added.status = status;
        added.activity = activity;
        writePng (icons.getChildFile (juce::String (id) + "_icon.png"),
                  artwork (256, 256, juce::Colour::fromHSV ((float) (id % 13) / 13.0f, 0.6f, 0.8f, 1.0f),
                           juce::Colour (0xff191f26), juce::String (id)));
        return added;
    }

    void addCatalogue()
    {
        auto& plugin = add (100, "main", "Vintrel", product::Status::outdated);
        plugin.info.pellarDescription = "A warm analogue-style synthesiser with deep modulation, 1,200 presets and a "
                                        "sequencer that follows the host.";
        plugin.info.pellarLogo = "100_logo.png";
        plugin.info.pellarScreenshot = "100_shot.png";
        // Both gradient colours are fully transparent, so the logo is the white text alone.
        writePng (icons.getChildFile ("100_logo.png"), artwork (300, 60, juce::Colour (0x00000000), juce::Colour (0x00000000), "VINTREL"));
        writePng (icons.getChildFile ("100_shot.png"), artwork (640, 360, juce::Colour (0xff2e6f8e), juce::Colour (0xff13161b), "screenshot"));

        // Today's date, in the same form as the fixed dates, is given to the pack marked fresh.
        const auto today = juce::Time::getCurrentTime().formatted ("%Y-%m-%d").toStdString();
        // The 14 packs get ids 101 to 114 in this order. renderCards' captions follow the first
        // twelve, and decodeAll waits for all fourteen, so a change here needs matching changes
        // there.
        const struct
        {
            const char* name;
            int status, activity;
            double completion;
            bool free, fresh;
        } packs[] = {
            { "Deep House Vol 2", 2, 0, 0.0, false, false },
            { "Deep House Vol 10", 3, 0, 0.0, false, false },
            { "Analogue Drums", 4, 0, 0.0, false, false },
            { "Incompatible Pack", 5, 0, 0.0, false, false },
            { "Queued Strings", 2, 1, 0.0, false, false },
            { "Downloading Keys", 2, 2, 0.45, false, false },
            { "Verifying Pads", 3, 3, 0.7, false, false },
            { "Uninstalling Bass", 3, 4, 0.3, false, false },
            { "Free Sampler", 2, 0, 0.0, true, false },
            { "Brand New Leads", 2, 0, 0.0, false, true },
            { "A pack whose name is far too long for three lines of a card", 2, 0, 0.0, false, false },
            { "Caf\xc3\xa9 Jazz \xe2\x80\x93 Sketches", 3, 0, 0.0, false, false },
            { "Pack 13", 2, 0, 0.0, false, false },
            { "Pack 14", 2, 0, 0.0, false, false },
        };

        int id = 101;

        for (const auto& p : packs)
        {
            // Names are given as UTF-8 bytes and read as such, so the non-ASCII name survives.
            auto& r = add (id++, "exp", juce::String (juce::CharPointer_UTF8 (p.name)), p.status, p.activity);
            r.completion = p.completion;
            // The same fraction serves as both download completion and verify progress.
            r.verifyProgress = p.completion;
            r.info.free = p.free;

            if (p.fresh)
                r.info.paymentDate = today;

            // Only packs with activity 2 are queued (id 106 here), and the list row in renderCards
            // shows that pack.
            if (p.activity == 2)
                testAccess (*manager).queue().add ({ manager->findProduct (r.info.id), false });
        }
    }

    // Requests the images of ids 100 to 119, then pumps until packs 101 to 114 all have theirs or
    // 30 s pass. On a timeout, the boards are rendered anyway.
    void decodeAll()
    {
        for (int id = 100; id < 120; ++id)
            loader->requestImages (id);

        const auto allReady = [this]
        {
            for (int id = 101; id <= 114; ++id)
                if (loader->getImages (id) == nullptr)
                    return false;

            return true;
        };

        const auto until = juce::Time::getMillisecondCounter() + 30000;

        while (juce::Time::getMillisecondCounter() < until && ! allReady())
            pump (50);

        // A last 100 ms lets the views repaint with images that just arrived.
        pump (100);
    }

    juce::String renderCards (const juce::File& folder, GUI_LookAndFeel& laf)
    {
        PageEvents events (*manager);
        Board board ("Product cards: statuses, activities, free, new, a long name, an unknown id; one list row", 1200, 800);
        board.setLookAndFeel (&laf);
        board.paintExtra = [] (juce::Graphics& g)
        {
            g.setColour (ViewColours::content);
            g.fillRect (10, 50, 1180, 740);
        };

        const char* captions[] = { "not installed", "installed", "outdated", "incompatible", "queued", "downloading 45 %",
                                   "verifying", "uninstalling", "free", "new", "long name", "non-ASCII" };
        int index = 0;

        // Twelve cards in six columns: index 7 (id 108) sits in column 1, row 1, at (220, 330).
        for (int id = 101; id <= 112; ++id, ++index)
        {
            auto* card = new GUI_ProductCard (*manager, actions, *loader, events);
            card->setProduct (id, false, true);
            board.place (*card, { 30 + (index % 6) * 190, 90 + (index / 6) * 240, 137, 197 }, captions[index]);
        }

        auto* unknown = new GUI_ProductCard (*manager, actions, *loader, events);
        // An id that is not in the catalogue.
        unknown->setProduct (999, false, true);
        board.place (*unknown, { 30, 580, 137, 197 }, "unknown id");

        auto* row = new GUI_ProductCard (*manager, actions, *loader, events);
        // Id 106 again, with the last flag false, drawn as the list row named in its caption.
        row->setProduct (106, false, false);
        board.place (*row, { 220, 620, 900, 40 }, "list row, downloading");

        decodeAll();
        const auto path = saveSnapshot (board, folder, "product-cards.png");
        // The cards are deleted here, while events and the manager they were given still exist.
        board.deleteAllChildren();
        board.setLookAndFeel (nullptr);
        return path;
    }

    juce::String renderPluginHeader (const juce::File& folder, GUI_LookAndFeel& laf)
    {
        PageEvents events (*manager);
        Board board ("Plug-in header: outdated (UPDATE), with screenshot, logo and description; narrow", 960, 640);
        board.setLookAndFeel (&laf);
        board.paintExtra = [] (juce::Graphics& g)
        {
            g.setColour (ViewColours::content);
            g.fillRect (10, 50, 940, 580);
        };

        auto* wide = new GUI_PluginHeader (*manager, actions, *loader, events);
        board.place (*wide, { 20, 80, 904, 232 }, "");
        wide->update ({ 100 });
        auto* narrow = new GUI_PluginHeader (*manager, actions, *loader, events);
        board.place (*narrow, { 20, 370, 560, 232 }, "560 px");
        narrow->update ({ 100 });

        const auto until = juce::Time::getMillisecondCounter() + 5000;

        // Waits up to 5 s for the header media of product 100, then repaints so the snapshot
        // includes them.
        while (juce::Time::getMillisecondCounter() < until && loader->getHeaderMedia (100) == nullptr)
            pump (50);

        pump (100);
        board.repaint();
        const auto path = saveSnapshot (board, folder, "plugin-header.png");
        board.deleteAllChildren();
        board.setLookAndFeel (nullptr);
        return path;
    }

    juce::String renderExpansionsHeader (const juce::File& folder, GUI_LookAndFeel& laf)
    {
        Board board ("Expansions header while downloading: wide, and narrow with the progress line cut", 960, 330);
        board.setLookAndFeel (&laf);
        board.paintExtra = [] (juce::Graphics& g)
        {
            g.setColour (ViewColours::content);
            g.fillRect (10, 50, 940, 270);
        };

        auto* wide = new GUI_ExpHeader (*manager, *formatter);
        board.place (*wide, { 20, 80, 904, 101 }, "");
        auto* narrow = new GUI_ExpHeader (*manager, *formatter);
        board.place (*narrow, { 20, 210, 640, 101 }, "640 px");
        // Only the narrow header gets search text.
        narrow->searchBox.editor.setText ("deep", true);
        // The formatter is updated before the headers read it, so both show the same figures.
        formatter->update();
        wide->updateFromFormatter();
        narrow->updateFromFormatter();
        pump (150);
        const auto path = saveSnapshot (board, folder, "expansions-header.png");
        board.deleteAllChildren();
        board.setLookAndFeel (nullptr);
        return path;
    }

    juce::String renderPage (const juce::File& folder, GUI_LookAndFeel& laf)
    {
        // 2060 px fits two 1000 px pages side by side with 20 px margins: 20 + 1000 + 20 + 1000 +
        // 20.
        Board board ("Family page, 1000 x 600: at rest, and scrolled to the end (the expansions header stays at the top)", 2060, 680);
        board.setLookAndFeel (&laf);
        board.paintExtra = [] (juce::Graphics& g)
        {
            g.setColour (ViewColours::content);
            g.fillRect (20, 60, 1000, 600);
            g.fillRect (1040, 60, 1000, 600);
        };

        auto* rest = new GUI_ContentArea (*manager, actions, *loader, *formatter, "VINTREL");
        board.place (*rest, { 20, 60, 1000, 600 }, "");
        auto* scrolled = new GUI_ContentArea (*manager, actions, *loader, *formatter, "VINTREL");
        board.place (*scrolled, { 1040, 60, 1000, 600 }, "");
        scrolled->grid.getViewport()->setViewPosition (0, 1000);     // clamped to the end

        decodeAll();
        const auto path = saveSnapshot (board, folder, "family-page.png");
        board.deleteAllChildren();
        board.setLookAndFeel (nullptr);
        return path;
    }

    PrivateHome home;
    juce::File icons;
    std::unique_ptr<Tavro::JsonFile> settings;
    std::unique_ptr<Tavro::ServerLogin> session;
    std::unique_ptr<ProductManager> manager;
    std::unique_ptr<GUI_IconLoader> loader;
    std::unique_ptr<ProgressFormatter> formatter;
    NoUserActions actions;
};
} // namespace

// laf is the default only while the boards are made. The inner block destroys PageBoards, and with
// it every view and the temporary home, before the previous default is restored and before laf
// itself is destroyed.
juce::StringArray renderPageBoards (const juce::File& folder)
{
    // The views measure their texts with the default look-and-feel before they are placed, as in the
    // application, whose look-and-feel is the default.
    GUI_LookAndFeel laf;
    // Kept by reference, so exactly the object that was the default before is restored.
    auto& previous = juce::LookAndFeel::getDefaultLookAndFeel();
    juce::LookAndFeel::setDefaultLookAndFeel (&laf);
    juce::StringArray written;
    {
        PageBoards boards;
        written = boards.render (folder, laf);
    }
    juce::LookAndFeel::setDefaultLookAndFeel (&previous);
    return written;
}
} // namespace gallery
