// The boards of the grid view and of the application's views: the sidebar, the queue header and the
// header widgets, in the application's look-and-feel.
#include "Board.h"

#include <app/FolderChooser.h>
#include <app/GUI_LookAndFeel.h>
#include <app/ViewColours.h>
#include <app/views/GUI_QueueHeader.h>
#include <app/views/GUI_Sidebar.h>
#include <ui/IconPaths.h>
#include <ui/GridView.h>

#include <sys/stat.h>

namespace gallery
{
namespace
{
// Tiles that show their index and whether they are selected.
struct TileModel : public Tavro::GridViewModel
{
    // Each tile fills a rounded rectangle whose colour follows selected, and labels itself with
    // index + 1, so the tile for zero-based item 0 reads "Item 1".
    struct Tile : public juce::Component
    {
        void paint (juce::Graphics& g) override
        {
            g.setColour (selected ? juce::Colour (0xff2e6f8e) : juce::Colour (0xff252f3a));
            g.fillRoundedRectangle (getLocalBounds().toFloat(), 8.0f);
            g.setColour (juce::Colour (0xff94aac2));
            g.drawText ("Item " + juce::String (index + 1), getLocalBounds(), juce::Justification::centred);
        }

        // Zero-based item number; refreshComponentForItem overwrites it, and the selection flag,
        // on every refresh.
        int index = 0;
        bool selected = false;
    };

    // Fixed at 14 items to match the count in the grid board's title.
    int getNumItems() override { return 14; }

    // A component that is already a Tile is reused. Anything else is deleted and replaced with a
    // fresh Tile. Index, selection and the 137 x 80 size are then set on every call, because a
    // reused tile may have been showing a different item or selection.
    juce::Component* refreshComponentForItem (int index, bool isSelected, juce::Component* existing) override
    {
        auto* tile = dynamic_cast<Tile*> (existing);

        if (tile == nullptr)
        {
            // Deleting a null pointer does nothing, so when there is no existing component this
            // only falls through to creating the tile.
            delete existing;
            tile = new Tile();
        }

        tile->index = index;
        tile->selected = isSelected;
        tile->setSize (137, 80);
        tile->repaint();
        return tile;
    }
};

// Queue figures for the boards: a batch under way.
struct GalleryActions : public ProductActions
{
    // Every action is inert: lookups return nothing, requests report false and commands do
    // nothing. The one exception is hasQueuedDownloads, which answers true so that the views
    // asking it behave as if a queue has work.
    std::optional<Facts> getFacts (int) override { return std::nullopt; }
    bool queueDownload (int, bool) override { return false; }
    std::pair<int, juce::int64> countMissingExpansions (int) override { return {}; }
    void cancelDownload (int, bool) override {}
    void cancelAll (bool) override {}
    bool uninstallProduct (int) override { return false; }
    void verifyByUser (int) override {}
    bool isQueuedForVerify (int) override { return false; }
    bool hasQueuedDownloads() override { return true; }
    void pause() override {}
    void resume() override {}
    bool isPaused() override { return false; }
    void stopAllThen (std::function<void()>) override {}
    void setLibraryFolder (const juce::String&, const juce::File&, bool) override {}
    void moveContentFolder (const juce::String&, const juce::File&) override {}
};

// A batch part way through: 1,234,000,000 of 4,560,000,000 bytes (about 27 %) and 9 of 40 files,
// at 12,400,000 bytes per second. Its start is placed six minutes before the moment of the call.
ProgressFigures batchUnderWay()
{
    ProgressFigures f;
    f.queueSize = 12;
    f.bytesTotal = 4'560'000'000LL;
    f.bytesDone = 1'234'000'000LL;
    f.fileCount = 40;
    f.filesDone = 9;
    f.bytesPerSecond = 12'400'000;
    f.batchStart = juce::Time::getCurrentTime() - juce::RelativeTime::minutes (6);
    return f;
}

juce::String renderGrid (const juce::File& folder)
{
    // The model is a local, so the grid is given nullptr as its model before this function returns
    // and the model is destroyed.
    TileModel model;
    Board board ("Grid view: 14 items, gaps 35, items 3, 5 and 6 selected", 640, 430);
    auto* grid = new Tavro::GridView ("grid", nullptr);
    grid->columnGap = 35;
    grid->rowGap = 35;
    grid->multipleSelection = true;
    grid->outlineThickness = 1;
    grid->setColour (juce::ListBox::backgroundColourId, juce::Colour (0xff191f26));
    grid->setColour (juce::ListBox::outlineColourId, juce::Colour (0xff94aac2));
    // The grid is placed on the board before it gets its model and selection.
    board.place (*grid, { 20, 70, 600, 340 }, "");
    grid->setModel (&model);
    // multipleSelection is on, so the two flips add to the first selection instead of replacing
    // it. The selected zero-based items are 2, 4 and 5, which the tiles label as Items 3, 5 and 6,
    // as the board title says.
    grid->selectItem (2);
    grid->flipItemSelection (4);
    grid->flipItemSelection (5);
    // Scrolls back to the top so the first row is visible in the snapshot.
    grid->getViewport()->setViewPosition (0, 0);
    pump (100);
    const auto path = saveSnapshot (board, folder, "grid-view.png");
    grid->setModel (nullptr);
    return path;
}

juce::String renderSidebar (const juce::File& folder, GUI_LookAndFeel& laf)
{
    // Settings live in a temporary .json file, which is deleted once the snapshot is saved.
    const auto settingsFile = juce::File::createTempFile (".json");
    Tavro::JsonFile settings (settingsFile);
    auto figures = batchUnderWay();
    // The lambda reads figures by reference, so figures must stay alive for as long as the
    // formatter uses it; both are locals declared in that order.
    ProgressFormatter formatter ([&] { return figures; });
    formatter.update();

    std::vector<juce::String> families;

    for (int i = 1; i <= 9; ++i)
        families.push_back ("FAMILY " + juce::String (i));

    // Nine numbered families plus one long name, ten in all, show how the 168 px sidebar handles a
    // name wider than itself.
    families.push_back ("A FAMILY WITH A VERY LONG NAME");

    Board board ("Sidebar at 600 px: ten families, the first; scrolled to the last; the queue page", 640, 680);
    board.setLookAndFeel (&laf);
    // Paints the sidebar colour behind the three sidebar slots at x 20, 220 and 420, each the same
    // 168 x 600 as the sidebars placed below.
    board.paintExtra = [] (juce::Graphics& g)
    {
        g.setColour (ViewColours::sidebar);

        for (int x : { 20, 220, 420 })
            g.fillRect (x, 60, 168, 600);
    };

    GUI_Sidebar* sidebars[3];
    // One page for each sidebar: the first family, the tenth and last family (index 9), and the
    // queue page.
    const int pages[] = { 0, 9, GUI_Sidebar::queuePage };

    for (int i = 0; i < 3; ++i)
    {
        auto* s = new GUI_Sidebar (settings, [&families] { return families; }, formatter);
        // Accepts every page choice, so select can move to any of the three pages.
        s->onPageChosen = [] (int) { return true; };
        // 20 + 200 * i gives x = 20, 220 and 420, matching the painted backgrounds.
        board.place (*s, { 20 + 200 * i, 60, 168, 600 }, "");
        s->refresh();
        s->select (pages[i]);
        sidebars[i] = s;
    }

    formatter.update();
    pump (150);
    const auto path = saveSnapshot (board, folder, "sidebar.png");
    // The board stops using laf before this function returns; laf itself belongs to
    // renderViewBoards.
    board.setLookAndFeel (nullptr);
    juce::ignoreUnused (sidebars);
    settingsFile.deleteFile();
    return path;
}

juce::String renderQueueHeader (const juce::File& folder, GUI_LookAndFeel& laf)
{
    GalleryActions actions;
    auto figures = batchUnderWay();
    ProgressFormatter formatter ([&] { return figures; });
    // The formatter is driven once by calling timerCallback directly, and again with update after
    // both headers exist.
    formatter.timerCallback();

    Board board ("Queue header: wide, and narrow with the progress line cut", 940, 240);
    board.setLookAndFeel (&laf);
    // The painted strips have the same bounds as the two headers: 900 px wide at y 70 and 400 px
    // wide at y 170.
    board.paintExtra = [] (juce::Graphics& g)
    {
        g.setColour (ViewColours::content);
        g.fillRect (20, 70, 900, 40);
        g.fillRect (20, 170, 400, 40);
    };

    auto* wide = new GUI_QueueHeader (actions, formatter);
    board.place (*wide, { 20, 70, 900, 40 }, "");
    auto* narrow = new GUI_QueueHeader (actions, formatter);
    board.place (*narrow, { 20, 170, 400, 40 }, "");
    formatter.update();
    pump (100);
    return saveSnapshot (board, folder, "queue-header.png");
}

juce::String renderHeaderWidgets (const juce::File& folder, GUI_LookAndFeel& laf)
{
    Board board ("Header widgets", 940, 420);
    board.setLookAndFeel (&laf);
    board.paintExtra = [] (juce::Graphics& g)
    {
        g.setColour (ViewColours::content);
        g.fillRect (10, 50, 920, 360);
    };

    auto* title = new GUI_HeaderText ("title", "A header title that is far too long for its place");
    board.place (*title, { 20, 80, 420, 50 }, "header text, cut with an ellipsis");

    // Each row gives a caption, an optional icon path, a size and whether the button is forced
    // into its mouse-over state. A null icon leaves the button showing only its text.
    const struct
    {
        const char* caption;
        const juce::Path* icon;
        int w, h;
        bool over;
    } buttons[] = {
        { "icon button", &IconPaths.squareButton, 35, 35, false },
        { "icon button, over", &IconPaths.squareButton, 35, 35, true },
        { "13 px cross", &IconPaths.cross, 13, 13, false },
        { "text button", nullptr, 90, 35, false },
    };

    // x advances 160 per button, giving 20, 180, 340 and 500.
    int x = 20;

    for (const auto& b : buttons)
    {
        auto* button = new GUI_Button ("Filter");
        button->setButtonText ("Filter");

        if (b.icon != nullptr)
            button->icon = *b.icon;

        // setState forces the look of the state without needing a real mouse.
        button->setState (b.over ? juce::Button::buttonOver : juce::Button::buttonNormal);
        board.place (*button, { x, 170, b.w, b.h }, b.caption);
        x += 160;
    }

    // Each row sets the button's text, its progress value, whether it is enabled and whether it
    // gets the latest-version icon.
    const struct
    {
        const char* caption;
        const char* text;
        double progress;
        bool enabled;
        bool latest;
    } downloads[] = {
        { "install", "Install", 0.0, true, false },
        { "downloading 40 %", "Downloading", 0.4, true, false },
        { "latest version, disabled", "Latest Version", 0.0, false, true },
        { "progress not a number", "Update", std::numeric_limits<double>::quiet_NaN(), true, false },
    };

    // Each download button is 190 px wide and x advances 220, giving 20, 240, 460 and 680 with 30
    // px gaps.
    x = 20;

    for (const auto& d : downloads)
    {
        auto* button = new GUI_DownloadButton (d.text);
        button->progress = d.progress;
        button->setEnabled (d.enabled);

        if (d.latest)
            button->icon = IconPaths.latestVersion;

        board.place (*button, { x, 260, 190, 40 }, d.caption);
        x += 220;
    }

    // Four progress values, one of them above 1.0, each captioned with its value; juce::String
    // (1.7) gives "1.7".
    const double bars[] = { 0.0, 0.3, 1.0, 1.7 };
    x = 20;

    for (auto p : bars)
    {
        auto* bar = new GUI_ProgressBar();
        bar->progress = p;
        bar->trackColour = juce::Colour (0xb2000000);
        board.place (*bar, { x, 360, 190, 4 }, "progress bar " + juce::String (p));
        x += 220;
    }

    pump (100);
    return saveSnapshot (board, folder, "header-widgets.png");
}
// The chooser's own dialog box (shown where the desktop has no chooser) over a folder whose names are
// ordinary, a "~", and bytes that are not text.
juce::String renderFolderChooser (const juce::File& folder, GUI_LookAndFeel& laf)
{
    // createTempFile only picks an unused name, and createDirectory turns that name into a folder.
    // The subfolders are made with ::mkdir on raw bytes, so names that are not valid text reach
    // the file system unchanged instead of passing through juce::String.
    const auto root = juce::File::createTempFile ("chooser");
    root.createDirectory();
    for (const char* name : { "Samples", "Presets", "~", "caf\xE9", "dir\xE0\xA0", "Lo-Fi Tapes" })
        ::mkdir ((root.getFullPathName().toStdString() + "/" + name).c_str(), 0755);

    product::PathChecks checks;
    FolderChooser::Box box ("Choose the new user folder", root, checks);
    box.dialog.setLookAndFeel (&laf);
    // A null parent centres the dialog on the screen.
    box.dialog.centreWithDefaultSize (nullptr);
    box.dialog.setVisible (true);
    // Selecting the first row makes the browser's highlight appear in the snapshot.
    box.browser.selectRow (0);
    pump (300);

    const auto path = saveSnapshot (box.dialog, folder, "folder-chooser.png");
    box.dialog.setLookAndFeel (nullptr);
    // Removes the temporary folder and everything made in it.
    root.deleteRecursively();
    return path;
}

// The chooser's "New Folder" refusing a name, with its warning inside the box.
juce::String renderNewFolderProblem (const juce::File& folder, GUI_LookAndFeel& laf)
{
    const auto root = juce::File::createTempFile ("chooser");
    root.createDirectory();

    product::PathChecks checks;
    FolderChooser::Box box ("Choose the new user folder", root, checks);
    box.dialog.setLookAndFeel (&laf);
    box.dialog.centreWithDefaultSize (nullptr);
    // The dialog takes focus and goes modal, with no callback and without being deleted when
    // dismissed, because box still owns it as a local.
    box.dialog.enterModalState (true, nullptr, false);
    pump (300);
    box.askForNewFolder();
    pump (100);

    // getNameWindow may return null; in that case the snapshot shows the dialog without a name
    // window.
    if (auto* window = box.getNameWindow())
    {
        // The name contains a "/", which is the kind of name this board shows being refused.
        // exitModalState (1) then dismisses the window as if it had been confirmed.
        window->getTextEditor ("Folder Name")->setText ("Drums/Loops", false);
        window->exitModalState (1);
    }

    pump (300);
    const auto path = saveSnapshot (box.dialog, folder, "folder-chooser-new-folder.png");
    // The dialog leaves its modal state before its look-and-feel is reset and the folder is
    // removed.
    box.dialog.exitModalState (0);
    box.dialog.setLookAndFeel (nullptr);
    root.deleteRecursively();
    return path;
}
} // namespace

juce::StringArray renderViewBoards (const juce::File& folder)
{
    // One look-and-feel is shared by every board except the grid, which is drawn without it. The
    // paths come back in drawing order; main counts any empty path as a failure.
    GUI_LookAndFeel laf;
    juce::StringArray written;
    written.add (renderGrid (folder));
    written.add (renderSidebar (folder, laf));
    written.add (renderQueueHeader (folder, laf));
    written.add (renderHeaderWidgets (folder, laf));
    written.add (renderFolderChooser (folder, laf));
    written.add (renderNewFolderProblem (folder, laf));
    return written;
}
} // namespace gallery
