#include "TreeDump.h"

#include <core/ServiceConfig.h>
#include <core/platform/Drives.h>

#include <cxxabi.h>
#include <optional>
#include <cstdlib>
#include <typeinfo>
#include <unistd.h>

namespace harness
{
namespace
{
// Long enough for any text a test reads; the length says how long it really is.
constexpr int maxTextLength = 8192;

juce::String className (const juce::Component& c)
{
    const char* raw = typeid (c).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle (raw, nullptr, nullptr, &status);
    juce::String name (status == 0 && demangled != nullptr ? demangled : raw);
    std::free (demangled);
    return name;
}

juce::var rectangle (juce::Rectangle<int> r)
{
    return juce::Array<juce::var> { r.getX(), r.getY(), r.getWidth(), r.getHeight() };
}

struct Texts
{
    juce::String text, title;
    std::optional<bool> toggle;
};

Texts readTexts (juce::Component& c, bool showing)
{
    Texts t;
    t.title = c.getTitle();

    if (auto* label = dynamic_cast<juce::Label*> (&c))
        t.text = label->getText();
    else if (auto* button = dynamic_cast<juce::Button*> (&c))
    {
        t.text = button->getButtonText();
        t.toggle = button->getToggleState();
    }
    else if (auto* editor = dynamic_cast<juce::TextEditor*> (&c))
    {
        const auto mask = editor->getPasswordCharacter();
        t.text = mask != 0 ? juce::String::repeatedString (juce::String::charToString (mask), editor->getTotalNumChars())
                           : editor->getText();
    }
    else if (auto* combo = dynamic_cast<juce::ComboBox*> (&c))
        t.text = combo->getText();
    else if (auto* window = dynamic_cast<juce::TopLevelWindow*> (&c))
        t.text = window->getName();
    else if (showing)
    {
        // Others (menu items above all) tell their text and tick only to accessibility clients.
        if (auto* handler = c.getAccessibilityHandler())
        {
            if (t.title.isEmpty())
                t.title = handler->getTitle();

            if (auto* value = handler->getValueInterface())
                t.text = value->getCurrentValueAsString();

            const auto state = handler->getCurrentState();

            if (state.isCheckable())
                t.toggle = state.isChecked();
        }
    }

    return t;
}

// Component::isShowing, with the window's minimised state asked once per window: every component's own
// call asks the X server, which for a page full of cards kept the window waiting for the dump.
bool isShowingBelow (const juce::Component& c, std::optional<bool> parentShowing)
{
    if (! c.isVisible())
        return false;

    if (parentShowing.has_value())
        return *parentShowing;

    return c.isShowing();
}

juce::var describe (juce::Component& c, std::optional<bool> parentShowing)
{
    auto* o = new juce::DynamicObject();
    const auto showing = isShowingBelow (c, parentShowing);
    const auto texts = readTexts (c, showing);

    o->setProperty ("type", className (c));
    o->setProperty ("id", c.getComponentID());
    o->setProperty ("name", c.getName());
    o->setProperty ("title", texts.title);
    o->setProperty ("text", texts.text.substring (0, maxTextLength));
    o->setProperty ("textLength", texts.text.length());
    o->setProperty ("description", c.getDescription());

    if (auto* tooltip = dynamic_cast<juce::TooltipClient*> (&c))
        o->setProperty ("tooltip", tooltip->getTooltip());

    o->setProperty ("bounds", rectangle (c.getScreenBounds()));
    o->setProperty ("visible", c.isVisible());
    o->setProperty ("showing", showing);
    o->setProperty ("enabled", c.isEnabled());
    o->setProperty ("focused", c.hasKeyboardFocus (false));
    o->setProperty ("modal", c.isCurrentlyModal (false));

    if (texts.toggle)
        o->setProperty ("toggle", *texts.toggle);

    juce::Array<juce::var> children;

    for (auto* child : c.getChildren())
        children.add (describe (*child, showing));

    o->setProperty ("children", children);
    return juce::var (o);
}
} // namespace

juce::var describeComponent (juce::Component& c)
{
    // A component inside a window is showing when it and all its parents are visible and the window is.
    const auto* parent = c.getParentComponent();
    return describe (c, parent != nullptr ? std::optional<bool> (parent->isShowing()) : std::nullopt);
}

juce::var describeDesktop (int sequence, bool withDrives)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("seq", sequence);
    o->setProperty ("pid", (int) ::getpid());
    o->setProperty ("contentService", Tavro::getServiceConfig().contentServiceUrl);

    juce::Array<juce::var> drives;

    // Not the system's own list: that one looks at every mount, which may hang on a network file system.
    for (const auto& d : withDrives ? Tavro::platform::listDrives() : std::vector<Tavro::platform::Drive>())
    {
        auto* drive = new juce::DynamicObject();
        drive->setProperty ("root", d.root.getFullPathName());
        drive->setProperty ("label", d.label);
        drive->setProperty ("totalBytes", d.totalBytes);
        drive->setProperty ("freeBytes", d.freeBytes);
        drives.add (juce::var (drive));
    }

    if (withDrives)
        o->setProperty ("drives", drives);

    auto& desktop = juce::Desktop::getInstance();
    juce::Array<juce::var> windows;

    // In the desktop's order: a window brought to the front moves to the end.
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent (i))
            windows.add (describeComponent (*window));

    o->setProperty ("windows", windows);
    return juce::var (o);
}

bool writeAtomically (const juce::File& file, const juce::String& text)
{
    juce::TemporaryFile temp (file);

    {
        // Unbuffered, so a failed write shows here; not synced: a reader on this machine needs the rename's
        // atomicity, not the disk, and a sync on every dump kept the window waiting on a busy disk.
        juce::FileOutputStream out (temp.getFile(), 0);

        if (! out.openedOk() || ! out.writeText (text, false, false, nullptr) || out.getStatus().failed())
            return false;
    }

    return temp.overwriteTargetFileWithTemporary();
}
} // namespace harness
