#include <ui/LoggingWindow.h>

#include <core/JsonFile.h>
#include <core/StoredFile.h>
#include <core/platform/Folders.h>
#include <ui/LookAndFeel.h>

namespace Tavro
{
namespace
{
constexpr juce::uint32 listBackground = 0xff13161b;
constexpr juce::uint32 buttonTextColour = 0xffacbdd5;
// Fainter than the kit's half-transparent whitesmoke, on which the light text could not be read.
constexpr juce::uint32 buttonFaceColour = 0x26f5f5f5;

// What the window keeps in its settings file: a user may keep the file elsewhere through a link,
// which is written through only to such a file.
const StoredCheck ownSettings = ownJsonCheck ({ { { "/window_pos", OwnType::text }, { "/log_level", OwnType::integer } }, false, { "/window_pos" } });

// A settings file that cannot be read is kept aside and logged; the window then takes its defaults.
StoredJson readSettings (const juce::File& file)
{
    return readStoredJson (file, notAnObject, false, StoredLinks::follow, ownSettings);
}
} // namespace

//==============================================================================
LoggingWindow::Content::Content (LoggingWindow& owner) : window (owner)
{
    addAndMakeVisible (list);
    list.setModel (this);
    list.setOpaque (true);
    list.setRowHeight (window.options.rowHeight);
    list.setOutlineThickness (4);
    list.setColour (juce::ListBox::backgroundColourId, juce::Colour (listBackground));
    list.setColour (juce::ListBox::outlineColourId, juce::Colours::transparentBlack);

    for (auto* b : { &clearButton, &saveButton })
    {
        b->setColour (juce::TextButton::textColourOffId, juce::Colour (buttonTextColour));
        b->setColour (juce::TextButton::textColourOnId, juce::Colour (buttonTextColour));
        b->setColour (juce::TextButton::buttonColourId, juce::Colour (buttonFaceColour));
        b->setColour (juce::TextButton::buttonOnColourId, juce::Colour (buttonFaceColour));
        addAndMakeVisible (b);
    }

    clearButton.onClick = [this] { window.clear(); };
    saveButton.onClick = [this] { window.saveToDesktop(); };
}

LoggingWindow::Content::~Content()
{
    list.setModel (nullptr);
}

void LoggingWindow::Content::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (listBackground));
    g.fillAll (juce::Colours::white.withAlpha (0.05f));
}

void LoggingWindow::Content::resized()
{
    auto area = getLocalBounds();
    auto strip = area.removeFromTop (juce::jmin (area.getHeight(), 40)).reduced (5);

    clearButton.setBounds (strip.removeFromLeft (juce::jmin (60, strip.getWidth())).reduced (2));
    saveButton.setBounds (strip.removeFromRight (juce::jmin (120, strip.getWidth())).reduced (2));
    list.setBounds (area);
}

int LoggingWindow::Content::getNumRows()
{
    return window.entries.size();
}

juce::String LoggingWindow::Content::getNameForRow (int row)
{
    if (! juce::isPositiveAndBelow (row, window.entries.size()))
        return {};

    return formatEntry (window.entries.getReference (row));
}

void LoggingWindow::Content::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool)
{
    if (! juce::isPositiveAndBelow (row, window.entries.size()))
        return;

    const auto& entry = window.entries.getReference (row);
    const auto text = formatEntry (entry);
    const auto [background, foreground] = getLevelColours ((int) entry.level);
    const auto& font = window.options.font;

    g.setFont (font);

    if (! background.isTransparent())
    {
        g.setColour (background);
        g.fillRoundedRectangle (0.0f, 1.5f, juce::jmax (0.0f, font.getStringWidthFloat (text) + 8.0f),
                                (float) juce::jmax (0, list.getRowHeight() - 3), 3.0f);
    }

    g.setColour (foreground);
    g.drawText (text, juce::Rectangle<int> (4, 0, juce::jmax (width - 8, 0), juce::jmax (height, 0)),
                juce::Justification::centredLeft, true);
}

//==============================================================================
LoggingWindow::LoggingWindow (Logging& logger, const Options& windowOptions)
    : juce::DocumentWindow ("Tavro logging window", juce::Colour (0xffff7f50), juce::DocumentWindow::closeButton, false),
      logging (logger),
      options (windowOptions)
{
    if (options.createLookAndFeel)
        lookAndFeel = options.createLookAndFeel();

    setUsingNativeTitleBar (true);
    setLookAndFeel (lookAndFeel.get());
    setContentNonOwned (&content, false);
    setResizable (true, true);

    settingsFile = getSettingsFileFor (platform::executableFile().getFileName())
                       .getFullPathName();
    const auto settings = readSettings (juce::File (settingsFile)).value;

    restoreBounds (settings);

    // Only now onto the desktop: the title bar and resizing calls above bring a window that is already
    // there to the front, which on X11 maps it, and a hidden log window would stand on the screen from the
    // start. And with its bounds already restored, the window's first request names its place: a request
    // for the default bounds first would put it there for a moment, which the framework could read back
    // as its place.
    addToDesktop();
    windowManagerHints.announce();

    logging.viewerLevel = (int) settings.getProperty ("/log_level", 0);

    refresh();
}

LoggingWindow::~LoggingWindow()
{
    setLookAndFeel (nullptr);

    if (stateChanged)
        saveSettings();

    clearContentComponent();
}

juce::File LoggingWindow::getSettingsFileFor (const juce::String& executableName)
{
    const auto stem = juce::File::createFileWithoutCheckingPath (executableName).getFileNameWithoutExtension();
    return platform::userApplicationDataFolder().getChildFile ("Tavro")
        .getChildFile ("logging_window_" + stem.replace (" ", "_") + ".json");
}

juce::File LoggingWindow::getSupportFile (const juce::String& windowName)
{
    return platform::desktopFolder().getChildFile (windowName.replace ("logging window", "Support Info") + ".txt");
}

juce::String LoggingWindow::formatEntry (const LogEntry& entry)
{
    return juce::Time ((juce::int64) entry.time * 1000).formatted ("%T") + " - " + entry.text;
}

std::pair<juce::Colour, juce::Colour> LoggingWindow::getLevelColours (int level)
{
    switch (level)
    {
        case 0:  return { juce::Colour (0xffebfd5a), juce::Colour (0xff000000) };
        case 2:  return { juce::Colour (0xff43a047), juce::Colour (0xffffffff) };
        case 3:  return { juce::Colour (0xffecbf54), juce::Colour (0xff000000) };
        case 4:  return { juce::Colour (0xfffc5454), juce::Colour (0xff000000) };
        default: return { juce::Colours::transparentBlack, juce::Colour (0xffffffff) };
    }
}

juce::Rectangle<int> LoggingWindow::parseWindowPosition (const juce::String& stored)
{
    auto tokens = juce::StringArray::fromTokens (stored, false);
    tokens.trim();
    tokens.removeEmptyStrings();

    if (tokens[0] == "fs")
        tokens.remove (0);

    const juce::Rectangle<int> r (tokens[0].getIntValue(), tokens[1].getIntValue(),
                                  tokens[2].getIntValue(), tokens[3].getIntValue());

    if (r.getWidth() >= 200 && r.getHeight() >= 200)
        return r;

    return { 100, 100, 600, 800 };
}

void LoggingWindow::restoreBounds (const juce::var& settings)
{
    auto bounds = parseWindowPosition (settings.getProperty ("/window_pos", juce::String()).toString());
    const auto scale = options.scale > 0.0f ? options.scale : 1.0f;

    bool onDisplay = false;
    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
        if ((display.userArea.toFloat() / scale).contains (bounds.toFloat()))
            onDisplay = true;

    if (! onDisplay)
    {
        if (auto* main = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        {
            const auto topLeft = main->userArea.getTopLeft().toFloat() / scale;
            bounds = { (int) std::floor (topLeft.x) + 100, (int) std::floor (topLeft.y) + 100, 600, 800 };
        }
    }

    setBounds (bounds);
}

void LoggingWindow::saveSettings()
{
    const juce::File file (settingsFile);
    const auto stored = readSettings (file);

    // One that could not be kept aside is not written over.
    if (stored.unreadable && ! stored.keptAside)
        return;

    auto settings = stored.value.isObject() ? stored.value : juce::var (new juce::DynamicObject());

    settings.getDynamicObject()->setProperty ("/window_pos", getStoredWindowState());

    // A failure leaves the old file; nothing is reported.
    juce::MemoryOutputStream text;
    text.writeText (juce::JSON::toString (settings, false, 15), false, false, "\r\n");
    file.getParentDirectory().createDirectory();
    writeStoredFile (file, text.getData(), text.getDataSize(), { ownSettings });
}

juce::String LoggingWindow::getStoredWindowState()
{
    // The framework's state string may carry the native frame's sizes after the bounds; the file
    // keeps only the optional "fs" and the four numbers.
    auto tokens = juce::StringArray::fromTokens (getWindowStateAsString(), false);
    tokens.removeEmptyStrings();
    const int count = tokens[0] == "fs" ? 5 : 4;
    tokens.removeRange (count, tokens.size());
    return tokens.joinIntoString (" ");
}

void LoggingWindow::refresh()
{
    entries.clearQuick();

    const auto all = logging.getEntries();
    for (const auto& entry : all)
        if ((juce::int64) entry.time >= clearTime && (int) entry.level >= logging.viewerLevel)
            entries.add (entry);

    content.list.updateContent();
    content.list.repaint();
    if (! entries.isEmpty())
        content.list.scrollToEnsureRowIsOnscreen (entries.size() - 1);
}

void LoggingWindow::clear()
{
    clearTime = juce::Time::currentTimeMillis() / 1000;
    refresh();
}

void LoggingWindow::saveToDesktop()
{
    const auto file = getSupportFile (getName());
    // A failure to write is not reported.
    writeFileInPlace (file, logging.getSupportInfo(), false, false, "\r\n");
}

void LoggingWindow::closeButtonPressed()
{
    setVisible (false);
}

void LoggingWindow::visibilityChanged()
{
    juce::DocumentWindow::visibilityChanged();
    stateChanged = true;
}

float LoggingWindow::getDesktopScaleFactor() const
{
    // As in restoreBounds: a scale of zero or below would make every coordinate of the peer infinite.
    const auto scale = options.scale > 0.0f ? options.scale : 1.0f;
    return scale * juce::Desktop::getInstance().getGlobalScaleFactor();
}

//==============================================================================
LoggingWindow& getLoggingWindow (Logging& logger, const LoggingWindow::Options& options)
{
    if (auto* existing = dynamic_cast<LoggingWindow*> (logger.getWindowIfOpen()))
        return *existing;

    auto window = std::make_unique<LoggingWindow> (logger, options);
    auto& result = *window;
    logger.setWindow (std::move (window));
    return result;
}

LoggingWindow& getLogWindow (juce::Component& requester)
{
    LoggingWindow::Options options;
    options.scale = juce::Component::getApproximateScaleFactorForComponent (&requester);
    options.rowHeight = 22;

    const auto fontHeight = 0.8f * (float) options.rowHeight;
    if (auto* kit = dynamic_cast<Tavro::LookAndFeel*> (&requester.getLookAndFeel()))
        options.font = kit->getFontForWeight (500, fontHeight);
    else
        options.font = juce::Font (fontHeight);

    options.createLookAndFeel = [] { return std::unique_ptr<juce::LookAndFeel> (std::make_unique<Tavro::LookAndFeel>()); };

    return getLoggingWindow (*Logging::getInstance(), options);
}

} // namespace Tavro
