/*
 * Shows the plug-in row of a family page for the first product id it is given, and turns its
 * buttons into UserActions calls. update rebinds the page events to that id and rereads the
 * record. It sets the install button, version label and description through the headermodel rules,
 * then asks the icon loader for the header's media. paint lays out screenshot, logo, badge and
 * description from whatever media the loader has ready. State and progress events from the page,
 * and media events from the loader, arrive through the listener overrides, each filtered to the
 * product shown. The install button and the asynchronous menu both recheck the record's current
 * status before acting.
 */
#include "GUI_PluginHeader.h"

#include "ViewDrawing.h"

#include <app/ViewColours.h>
#include <ui/IconPaths.h>
#include <products/PluginLocations.h>

namespace
{
// headerHeight is the component's height; the shaded panel runs from shadeTop to the bottom,
// leaving the title band above it unshaded.
constexpr int headerHeight = 232;
constexpr int shadeTop = 74;
constexpr int rightInset = 30;
const juce::Colour badgeColour { 0xfffaa020 };
const juce::Colour latestColour { 0xff01e789 };
} // namespace

GUI_PluginHeader::GUI_PluginHeader (ProductManager& m, UserActions& a, GUI_IconLoader& loader, PageEvents& e)
    : productManager (m), actions (a), iconLoader (loader), events (e)
{
    setTitle ("plugin");
    setDescription ("plugin");
    setFocusContainerType (FocusContainerType::focusContainer);
    // A focused button comes into view with the version and title that say what it does.
    getProperties().set ("focusShowsWhole", true);
    // Only the height is meant; resized places the right-hand controls from whatever width the
    // header is then given.
    setSize (10, headerHeight);

    title.setSize (471, 74);

    menuButton.setSize (38, 38);
    menuButton.backgroundColour = juce::Colour (0xff344253).withAlpha (0.5f);
    menuButton.iconColour = juce::Colour (0xff94aac2);
    menuButton.icon = IconPaths.squareButton;

    installButton.setSize (153, 38);
    installButton.icon = IconPaths.download;
    // Toggling is on, but installClicked clears the toggle at once, so the button never stays
    // down.
    installButton.setClickingTogglesState (true);

    versionLabel.setSize (153, 15);
    versionLabel.setColour (juce::Label::textColourId, juce::Colour (0xff677483));
    versionLabel.setJustificationType (juce::Justification::bottomRight);

    addAndMakeVisible (versionLabel);
    addAndMakeVisible (title);
    addAndMakeVisible (installButton);
    addAndMakeVisible (menuButton);

    installButton.onClick = [this] { installClicked(); };
    menuButton.onClick = [this] { showMenu(); };

    // Removed again in the destructor, so the loader has to outlive every header registered with
    // it.
    iconLoader.addListener (this);
}

GUI_PluginHeader::~GUI_PluginHeader()
{
    // Both unhooks run before any member is destroyed, so no event reaches a header being torn
    // down.
    events.unbind (this);
    iconLoader.removeListener (this);
}

std::shared_ptr<product::Instance> GUI_PluginHeader::record() const
{
    const auto id = getProductId();
    // Id 0 means no product: it is not looked up and yields null.
    return id != 0 ? productManager.findProduct (id) : nullptr;
}

void GUI_PluginHeader::update (std::vector<int> ids)
{
    productIds = std::move (ids);
    const auto id = getProductId();
    // Rebinding on every update is how page events follow the shown id; with no ids it binds 0,
    // which every handler below ignores.
    events.bind (id, this);

    const auto r = record();
    // With no record, 0 is passed as the status to the headermodel rules.
    const int status = r != nullptr ? r->status.load() : 0;

    const auto state = headermodel::installButtonFor (status);
    installButton.setEnabled (state.enabled);
    installButton.icon = state.icon == headermodel::InstallIcon::latestVersion ? IconPaths.latestVersion : IconPaths.download;
    installButton.iconColour = state.colouredIcon ? std::optional<juce::Colour> (latestColour) : std::nullopt;
    installButton.setButtonText (state.text);
    // Progress comes from the record's activity and completion; with no record the bar is empty.
    installButton.progress = r != nullptr ? headermodel::installProgress (r->activity.load(), r->completion.load()) : 0.0;

    juce::String installed;
    juce::String version;

    if (r != nullptr)
    {
        version = r->info.shownVersion();

        // The plug-in files are looked for only when the product is outdated (an update names both).
        if (status == product::Status::outdated)
            installed = PluginLocations (r->info.family, r->info.displayName, productManager.getVst2Folder())
                            .getInstalledVersion();
    }

    // installed is non-empty only for an outdated product, so only then can the label name both
    // versions.
    versionLabel.setText (headermodel::versionText (status, installed, version), juce::dontSendNotification);

    description = r != nullptr ? juce::String (r->info.pellarDescription) : juce::String();

    // Logo, screenshot and product details once per catalogue load; decoded off the message thread.
    if (r != nullptr)
        iconLoader.loadHeaderAsync (id);

    // The media may not be ready yet; headerMediaLoaded repaints again when it is.
    repaint();
}

juce::String GUI_PluginHeader::getBadge() const
{
    const auto r = record();

    if (r == nullptr)
        return {};

    return headermodel::pluginBadge (r->status.load(), r->info.paymentDate,
                                     clock ? clock() : juce::Time::getCurrentTime());
}

void GUI_PluginHeader::resized()
{
    const auto w = getWidth();
    title.setBounds (0, 0, 471, 74);
    // Both controls are right-aligned to the same inset; the label's bottom at 132 sits just above
    // the button's top at 134.
    versionLabel.setTopLeftPosition (w - rightInset - versionLabel.getWidth(), 117);
    installButton.setTopLeftPosition (w - rightInset - installButton.getWidth(), 134);
    // The menu button shares the install button's row, 10 pixels to its left; paint reads its x to
    // bound the media's width.
    menuButton.setTopLeftPosition (installButton.getX() - 10 - menuButton.getWidth(), installButton.getY());
}

void GUI_PluginHeader::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    g.setColour (ViewColours::pluginHeaderShade);
    // The panel starts at shadeTop and is 158 pixels high, filling the header to its bottom.
    g.fillRoundedRectangle ({ 0.0f, (float) shadeTop, w, (float) (headerHeight - shadeTop) }, 4.0f);

    float x = 10.0f;
    // Width left for screenshot, logo and description, ending 20 pixels before the menu button and
    // never negative; e.g. a menu button at x 600 leaves 580.
    float avail = (float) juce::jmax (0, menuButton.getX() - 20);
    // Null until the loader has decoded this product's header media; until then only the shade and
    // the description are drawn.
    const auto* media = iconLoader.getHeaderMedia (getProductId());

    // Images are drawn with the opacity of the current colour, which the shade left at 15 %.
    g.setOpacity (1.0f);

    if (media != nullptr && media->screenshot.isValid())
    {
        const auto& shot = media->screenshot;
        // The screenshot is scaled to 138 pixels high, keeping its aspect, but no wider than the
        // room left; e.g. 1000 by 276 gives 500 wide. jmax keeps a zero height from dividing.
        const float sw = juce::jmin ((float) shot.getWidth() * 138.0f / (float) juce::jmax (1, shot.getHeight()), avail);
        const juce::Rectangle<float> area (10.0f, 84.0f, sw, 138.0f);

        {
            // The saved state is restored after the block, so the rounded clip does not cut the
            // logo and text drawn later.
            juce::Graphics::ScopedSaveState save (g);
            juce::Path clip;
            clip.addRoundedRectangle (area, 4.0f);
            g.reduceClipRegion (clip);
            g.drawImage (shot, area, juce::RectanglePlacement::centred);
        }

        // Up to 20 pixels separate the screenshot from the logo, fewer when the screenshot took
        // nearly all the width. x and avail then describe the space to its right.
        const float gap = juce::jmax (0.0f, juce::jmin (20.0f, avail - sw));
        x += sw + gap;
        avail = juce::jmax (0.0f, avail - sw - gap);
    }

    bool logoDrawn = false;

    if (media != nullptr && media->logo.isValid() && avail > 0.0f)
    {
        const auto& logo = media->logo;
        const juce::Rectangle<float> area (x, 114.0f, avail, 30.0f);
        // The scale at which the logo fits a 30-pixel-high strip. xLeft placement puts its left
        // edge at x, so the badge can start 12 pixels past the logo's drawn width.
        const auto scale = juce::jmin (area.getWidth() / (float) logo.getWidth(), area.getHeight() / (float) logo.getHeight());
        const auto drawnWidth = (float) logo.getWidth() * scale;
        g.drawImage (logo, area, juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid);
        logoDrawn = true;

        // A badge is drawn only beside a drawn logo.
        const auto badge = getBadge();

        if (badge.isNotEmpty())
        {
            const auto font = ViewDrawing::font (*this, 400, 12.0f);
            // The box is sized to the text plus 10 pixels each side.
            const juce::Rectangle<float> box (x + drawnWidth + 12.0f, 117.5f, font.getStringWidthFloat (badge) + 20.0f, 23.0f);
            g.setColour (badgeColour.withMultipliedAlpha (0.3f));
            g.fillRoundedRectangle (box, 4.6f);
            g.setColour (badgeColour);
            g.setFont (font);
            g.drawText (badge, box, juce::Justification::centred, false);
        }
    }

    if (description.isNotEmpty())
    {
        // With no logo the description starts level with the screenshot's top at 84; with one it
        // starts under the logo strip at 154.
        const int top = logoDrawn ? 154 : 84;
        g.setFont (ViewDrawing::font (*this, 500, 17.0f));
        g.setColour (ViewColours::text);
        const auto left = juce::roundToInt (x);
        const auto right = juce::roundToInt (x + avail);
        // The text ends at 222, 10 pixels above the header's bottom. It may take up to 10 lines,
        // and a scale of 1.0 allows no horizontal squeezing.
        g.drawFittedText (description, { left, top, juce::jmax (0, right - left), 222 - top },
                          juce::Justification::topLeft, 10, 1.0f);
    }
}

void GUI_PluginHeader::installClicked()
{
    // The button toggles on click; what it shows is the status, not that state.
    installButton.setToggleState (false, juce::dontSendNotification);

    if (const auto r = record())
    {
        const auto status = r->status.load();

        // Only these two statuses download; in any other status a click changes nothing but the
        // cleared toggle.
        if (status == product::Status::notInstalled || status == product::Status::outdated)
            actions.download (getProductId());
    }
}

std::vector<headermodel::MenuEntry> GUI_PluginHeader::currentMenu() const
{
    const auto r = record();
    // With no record the menu is built for no product, with 0 for status and activity.
    return headermodel::pluginMenu (r != nullptr, r != nullptr ? r->status.load() : 0, r != nullptr ? r->activity.load() : 0);
}

void GUI_PluginHeader::runMenuItem (int itemId)
{
    const auto id = getProductId();

    // The menu answers later: act only on what it still offers for the product shown now.
    for (const auto& entry : currentMenu())
    {
        // An id that is no longer offered, or is offered but disabled, is skipped. The first match
        // acts and ends the search, so an id the menu no longer holds does nothing.
        if (entry.id != itemId || ! entry.enabled)
            continue;

        switch (itemId)
        {
            case headermodel::pluginInstall:        actions.download (id); break;
            case headermodel::pluginUninstall:      actions.deleteProduct (id); break;
            case headermodel::pluginVerify:         actions.deepVerify (id); break;
            case headermodel::pluginVersionHistory: actions.versionHistory (id); break;
            default: break;
        }

        return;
    }
}

void GUI_PluginHeader::showMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());

    for (const auto& entry : currentMenu())
    {
        if (entry.id == 0)
            menu.addSeparator();
        else
            menu.addItem (entry.id, entry.text, entry.enabled);
    }

    // The weak reference and the id shown at opening let the callback drop the choice if the
    // header is gone or now shows another product.
    juce::WeakReference<GUI_PluginHeader> self (this);
    const auto shownId = getProductId();

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&menuButton),
                        [self, shownId] (int result)
                        {
                            if (self != nullptr && result > 0 && self->getProductId() == shownId)
                                self->runMenuItem (result);
                        });
}

void GUI_PluginHeader::productStateChanged (int id)
{
    // A state change can alter every field, so the whole header is rebuilt from the same ids.
    if (id == getProductId() && id != 0)
        update (productIds);
}

void GUI_PluginHeader::productProgressChanged (int id)
{
    if (id != getProductId() || id == 0)
        return;

    // Only the button's progress is read again; the record may be gone, in which case the old
    // value stays.
    if (const auto r = record())
        installButton.progress = headermodel::installProgress (r->activity.load(), r->completion.load());

    // Only the button repaints, since progress changes nothing else the header draws.
    installButton.repaint();
}

void GUI_PluginHeader::headerMediaLoaded (int id)
{
    // Media arrives for any product; only the shown one repaints.
    if (id == getProductId() && id != 0)
        repaint();
}
