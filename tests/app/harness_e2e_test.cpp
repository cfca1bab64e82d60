// The end-to-end harness against today's window: the unchanged application started through it in a
// private home, found by name in the component dump, clicked and keyed with xdotool, photographed, and
// quit; the single-instance rule seen from outside; and the harness's own refusals and name lookup.
#include "app_support.h"

#include "support/AppHarness.h"
#include "support/TestService.h"

#include <app/ViewColours.h>

#include <TreeDump.h>

#include <core/Constants.h>

#include <sys/stat.h>

using tavrotest::AppHarness;
using tavrotest::UiNode;
using tavrotest::UiTree;

namespace
{
// Title the tests look for in the component dump. It must match the title the application builds
// from the same version constant, or every waitFor below times out.
const juce::String windowName = "Tavro Pellar " + juce::String (applicationVersion);

// Returns a named folder below the test's home and creates it on the way. The result of
// createDirectory is ignored, so a folder that cannot be made only shows up later, where it is
// used.
juce::File folderBelowHome (const juce::String& name)
{
    auto f = juce::File (tavrotest::homeFolder()).getChildFile (name);
    f.createDirectory();
    return f;
}

// Builds one node in the shape of the harness dump, so UiTree can be tested without a running
// program. Visible and showing both come from one flag, and enabled is always true.
juce::var node (const juce::String& id, const juce::String& name, const juce::String& text, bool showing,
                juce::Rectangle<int> bounds, juce::Array<juce::var> children = {})
{
    // The returned var holds the reference-counted object, so nothing here deletes it.
    auto* o = new juce::DynamicObject();
    o->setProperty ("type", "juce::Component");
    o->setProperty ("id", id);
    o->setProperty ("name", name);
    o->setProperty ("title", "");
    o->setProperty ("text", text);
    // Bounds go in as x, y, width, height. For example, { 10, 10, 50, 20 } is a 50 by 20 box whose
    // top-left corner is at (10, 10).
    o->setProperty ("bounds", juce::Array<juce::var> { bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight() });
    o->setProperty ("visible", showing);
    o->setProperty ("showing", showing);
    o->setProperty ("enabled", true);
    o->setProperty ("children", children);
    return juce::var (o);
}
} // namespace

// Starts the program with two fixed drives and checks what the dump reports. It then matches dump
// coordinates against a screenshot, quits through the close button, and reads back the stored
// window position.
TEST (HarnessEndToEnd, FindsTheWindowByNameAndQuitsThroughItsCloseButton)
{
    tavrotest::TestService service;
    ASSERT_TRUE (service.isValid()) << service.error();

    AppHarness::Options options;
    // The two drives differ in label and byte counts, so a swapped or merged entry fails the
    // per-index comparison below.
    options.drives = { { folderBelowHome ("drives/first"), "First", 2000000000, 500000000 },
                       { folderBelowHome ("drives/second"), "Second", 1000000000, 900000000 } };
    AppHarness app (service, options);
    ASSERT_TRUE (app.start()) << app.output();

    const auto window = app.waitFor (windowName);
    ASSERT_TRUE (window.has_value()) << app.lastTree().describe() << app.output();
    // Depth 0 means the match is a top-level window, not a component of that name inside one.
    EXPECT_EQ (window->depth, 0);

    // Once the window is active, its title bar buttons are enabled (the window manager may take a moment).
    ASSERT_TRUE (app.activate());
    // Reads lastTree, which only changes when dump() is called, so the loop below refreshes it
    // before each check.
    const auto titleButtonsEnabled = [&app]
    {
        for (auto* name : { "minimise", "maximise", "close" })
            if (const auto* button = app.lastTree().find (name); button == nullptr || ! button->enabled)
                return false;
        return true;
    };
    // Polls at most 50 times, 100 ms apart, about five seconds. Short-circuiting means the button
    // check runs only after a successful dump. A timeout is not asserted here; it surfaces as
    // failures in the button checks further down.
    for (int attempt = 0; attempt < 50 && (! app.dump() || ! titleButtonsEnabled()); ++attempt)
        juce::Thread::sleep (100);

    // The program runs against the tenant and sees exactly the drives it was given.
    const auto& tree = app.lastTree();
    EXPECT_EQ (tree.contentService(), service.baseUrl());
    // getArray gives null when drives is not an array, hence the ASSERT before indexing.
    const auto* drives = tree.drives().getArray();
    ASSERT_NE (drives, nullptr);
    ASSERT_EQ (drives->size(), 2);
    for (int i = 0; i < 2; ++i)
    {
        // Entries are compared by index, so the dump must keep the order in which the options
        // listed the drives.
        EXPECT_EQ ((*drives)[i]["root"].toString(), options.drives[(size_t) i].root.getFullPathName());
        EXPECT_EQ ((*drives)[i]["label"].toString(), options.drives[(size_t) i].label);
        // The cast to int64 keeps byte counts near or past the 32-bit range from being truncated
        // in the comparison.
        EXPECT_EQ ((juce::int64) (*drives)[i]["freeBytes"], options.drives[(size_t) i].freeBytes);
    }

    // Its title bar buttons, by name, inside the window.
    for (auto* name : { "minimise", "maximise", "close" })
    {
        const auto* button = tree.find (name);
        ASSERT_NE (button, nullptr) << name << "\n" << tree.describe();
        EXPECT_TRUE (button->enabled) << name;
        // The window's bounds include its title bar, so each title bar button must lie inside
        // them.
        EXPECT_TRUE (window->bounds.contains (button->bounds)) << name;
    }

    // The dump's screen coordinates are the screenshot's: the content is where the dump puts it, and the
    // title bar above it shows the title bar's colour.
    const UiNode* content = nullptr;
    // If several nodes have type MainComponent, the last one in dump order is kept.
    for (const auto& n : tree.nodes())
        if (n.type == "MainComponent")
            content = &n;
    ASSERT_NE (content, nullptr) << tree.describe();
    EXPECT_TRUE (window->bounds.contains (content->bounds));

    const auto shot = app.screenshot ("window");
    ASSERT_TRUE (shot.isValid()) << app.lastScreenshotFile().getFullPathName();
    // Samples 12 pixels right of the content's left edge and 12 pixels below the window's top
    // edge, a point in the title bar above the content. The colour is compared with tolerance 2,
    // ignoring alpha.
    const auto titlePixel = shot.getPixelAt (content->bounds.getX() + 12, window->bounds.getY() + 12);
    EXPECT_TRUE (tavrotest::coloursClose (titlePixel, juce::Colour (0xff252f3a), 2, tavrotest::Alpha::ignored))
        << titlePixel.toDisplayString (true);

    // A user's click on the close button quits cleanly, and the window's place is stored as shown.
    ASSERT_TRUE (app.click ("close"));
    // wait returns the exit status, and 0 is a clean quit; it gives up after 60 seconds.
    EXPECT_EQ (app.wait (60000), 0) << app.output();
    // windowPos must begin with "x y width height" of the bounds seen before closing. For a window
    // at (100, 50) sized 800 by 600, that is "100 50 800 600". startsWith allows further fields
    // after those four.
    const auto stored = juce::JSON::parse (app.settingsFile())["windowPos"].toString();
    const auto& w = window->bounds;
    EXPECT_TRUE (stored.startsWith (juce::String (w.getX()) + " " + juce::String (w.getY()) + " " + juce::String (w.getWidth())
                                    + " " + juce::String (w.getHeight())))
        << stored << " vs " << w.toString();
}

TEST (HarnessEndToEnd, ASecondStartEndsAtOnceAndTheFirstQuitsByKey)
{
    tavrotest::TestService service;
    ASSERT_TRUE (service.isValid()) << service.error();

    AppHarness first (service);
    ASSERT_TRUE (first.start()) << first.output();
    ASSERT_TRUE (first.waitFor (windowName)) << first.lastTree().describe() << first.output();

    // The second instance shares the first one's home, so it finds the first one running and is
    // expected to end rather than open a window.
    AppHarness::Options same;
    same.home = first.home();
    AppHarness second (service, same);
    ASSERT_TRUE (second.launch());
    // The second instance must exit with 0 within two minutes. It must also never print the
    // "Computer Name: " line that a full start produces.
    EXPECT_EQ (second.wait (120000), 0) << second.output();
    EXPECT_FALSE (second.output().contains ("Computer Name: ")) << second.output();

    // The first one still shows its one window.
    const auto tree = first.dump();
    ASSERT_TRUE (tree.has_value()) << first.output();
    // (The focus ring is a top-level window of its own and the log window exists hidden; neither counts.)
    std::vector<const UiNode*> windows;
    for (const auto* w : tree->windows())
        if (w->type != "Tavro::FocusHighlighter" && w->showing)
            windows.push_back (w);
    juce::StringArray types;
    for (const auto* w : windows)
        types.add (w->type + (w->showing ? " showing" : " hidden"));
    ASSERT_EQ (windows.size(), 1u) << types.joinIntoString (", ");
    EXPECT_TRUE (windows.front()->showing);
    EXPECT_EQ (windows.front()->name, windowName);

    // The window manager's close key reaches the active window: the program quits as from its button.
    ASSERT_TRUE (first.activate());
    // Sends the window manager's close key to the window that activate() just raised. The key
    // needs the window focused, which is why activate() comes first.
    ASSERT_TRUE (first.pressKeys ("alt+F4"));
    EXPECT_EQ (first.wait (60000), 0) << first.output();
    // Quitting by key must save the window position, just as quitting through the button does.
    EXPECT_TRUE (first.settingsFile().loadFileAsString().contains ("windowPos"));
}

TEST (HarnessEndToEnd, RunsAsAnotherUserInAHomeOfItsOwn)
{
    // Skips rather than fails where the process cannot switch users.
    if (geteuid() != 0 || ! juce::File ("/usr/bin/setpriv").existsAsFile())
        GTEST_SKIP() << "needs root and setpriv";

    tavrotest::TestService service;
    ASSERT_TRUE (service.isValid()) << service.error();

    // The other user reaches its home through this test's.
    AppHarness::Options options;
    // The other user's home lies below this test's home, so it is removed with the rest.
    options.home = folderBelowHome ("nobody-home");
    options.prefix = tavrotest::asNobody();
    // Hands the home to uid and gid 65534, the ids the probe below runs as.
    ASSERT_EQ (chown (options.home.getFullPathName().toRawUTF8(), 65534, 65534), 0);
    // Lets the other user pass through the test's home to reach its own; the result is not
    // checked.
    chmod (tavrotest::homeFolder().c_str(), 0755);

    // Runs test -x as uid 65534 to see whether that user can execute the harness binary at all. If
    // not, the test is skipped rather than failed.
    const auto probe = tavrotest::runProcess ({ "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                                "/usr/bin/test", "-x", tavrotest::harnessBinary() }, { "PATH=/usr/bin:/bin" });
    if (! probe.started || probe.status != 0)
        GTEST_SKIP() << "uid 65534 may not run " << tavrotest::harnessBinary();

    AppHarness app (service, options);
    ASSERT_TRUE (app.start()) << app.output();
    ASSERT_TRUE (app.waitFor (windowName)) << app.lastTree().describe() << app.output();

    struct stat st {};
    ASSERT_EQ (stat (app.settingsFile().getFullPathName().toRawUTF8(), &st), 0);
    // The owner of the settings file shows which user the program wrote it as.
    EXPECT_EQ (st.st_uid, 65534u) << "the program runs as that user";

    // An interrupt must also end the program with status 0.
    app.interrupt();
    EXPECT_EQ (app.wait (60000), 0) << app.output();
}

// Each bad command line must end with status 2 and the usage text, and must never start the
// application.
TEST (HarnessEndToEnd, RefusesACommandLineItCannotApplyAndStartsNothing)
{
    const auto folder = folderBelowHome ("refusals");
    // Writes the JSON to a file in the refusals folder and returns that file's path for use as a
    // --config argument.
    const auto write = [&] (const juce::String& name, const juce::String& json)
    {
        const auto f = folder.getChildFile (name);
        f.replaceWithText (json);
        return f.getFullPathName().toStdString();
    };

    // The cases are an unknown option, --config with no value, a config file that does not exist,
    // text that is not JSON, a service with no content service URL, a CA file that does not exist,
    // and drives given as an object instead of an array.
    const std::vector<std::vector<std::string>> cases {
        { "--unknown" },
        { "--config" },
        { "--config", folder.getChildFile ("missing.json").getFullPathName().toStdString() },
        { "--config", write ("notjson.json", "{ nope") },
        { "--config", write ("noaddress.json", R"({ "service": { "caFile": "" } })") },
        { "--config", write ("noca.json", R"({ "service": { "contentServiceUrl": "https://127.0.0.1:1", "caFile": "/nonexistent/ca.pem" } })") },
        { "--config", write ("drives.json", R"({ "drives": { "root": "/tmp" } })") },
    };

    for (const auto& args : cases)
    {
        std::string line;
        for (auto& a : args)
            line += a + " ";
        SCOPED_TRACE (line);
        // The home is recreated empty for every case, so the .config check only sees this run.
        const auto home = juce::File (tavrotest::homeFolder()).getChildFile ("refused-home");
        home.deleteRecursively();
        home.createDirectory();

        std::vector<std::string> all { tavrotest::harnessBinary() };
        all.insert (all.end(), args.begin(), args.end());
        tavrotest::Redirections io;
        io.stdinFromNull = true;
        io.stderrToStdout = true;
        // The environment is kept minimal, and leak detection is off so that a leak report at exit
        // cannot change the exit status checked below.
        const auto r = tavrotest::runProcess (all, { "HOME=" + home.getFullPathName().toStdString(), "PATH=/usr/bin:/bin",
                                                     "ASAN_OPTIONS=detect_leaks=0" }, io);
        ASSERT_TRUE (r.started);
        EXPECT_TRUE (WIFEXITED (r.status) && WEXITSTATUS (r.status) == 2) << r.output;
        EXPECT_NE (r.output.find ("usage: tavro-harness"), std::string::npos) << r.output;
        EXPECT_FALSE (home.getChildFile (".config").exists()) << "the application never started";
    }
}

TEST (HarnessTree, NamesAreMatchedByIdThenNameThenTitleThenTextFrontMostShowingFirst)
{
    using juce::Rectangle;
    // The panel at (300, 200), 200 by 200, reaches past the 400 by 300 window. Its Save child is
    // the only showing Save.
    const auto window = node ("", "Window", "", true, { 0, 0, 400, 300 }, {
        node ("ok", "", "Cancel", true, { 10, 10, 50, 20 }),
        node ("", "ok", "", true, { 70, 10, 50, 20 }),
        node ("", "", "Save", false, { 130, 10, 50, 20 }),                   // hidden
        node ("", "panel", "", true, { 300, 200, 200, 200 }, {
            node ("", "", "Save", true, { 350, 250, 100, 100 }),             // reaches past the window
        }),
        node ("", "", "twice", true, { 0, 100, 10, 10 }),
        node ("", "", "twice", true, { 0, 120, 10, 10 }),                    // painted over the first
    });

    auto* dump = new juce::DynamicObject();
    dump->setProperty ("seq", 3);
    dump->setProperty ("windows", juce::Array<juce::var> { window });
    const UiTree tree { juce::var (dump) };
    ASSERT_TRUE (tree.isValid());
    EXPECT_EQ (tree.sequence(), 3);

    struct Case
    {
        const char* name;
        bool showingOnly;
        std::optional<Rectangle<int>> expected;
    };
    // Lookup tries id, then name, then title, then text. "ok" therefore finds the id, not the
    // later node named ok, and "Cancel" is found only through its text. For "twice", the later
    // sibling is painted over the earlier one and so is front-most.
    const Case cases[] {
        { "ok", true, Rectangle<int> { 10, 10, 50, 20 } },      // an id beats a name
        { "Cancel", true, Rectangle<int> { 10, 10, 50, 20 } },  // text as the last resort
        { "Save", true, Rectangle<int> { 350, 250, 100, 100 } },
        { "Save", false, Rectangle<int> { 350, 250, 100, 100 } }, // the front-most of both
        { "twice", true, Rectangle<int> { 0, 120, 10, 10 } },
        { "nothing", false, std::nullopt },
        { "Window", true, Rectangle<int> { 0, 0, 400, 300 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto* found = tree.find (c.name, c.showingOnly);
        ASSERT_EQ (found != nullptr, c.expected.has_value()) << tree.describe();
        if (found != nullptr)
        {
            EXPECT_EQ (found->bounds, *c.expected);
        }
    }

    // With showingOnly false, the hidden Save at x 130 also matches.
    EXPECT_EQ (tree.findAll ("Save", true).size(), 1u);
    EXPECT_EQ (tree.findAll ("Save", false).size(), 2u);

    // A click goes where the component can be seen: inside every ancestor.
    const auto* save = tree.find ("Save");
    ASSERT_NE (save, nullptr);
    // Save spans 350 to 450 by 250 to 350. Clipped to the panel (300 to 500 by 200 to 400) and
    // then to the window (0 to 400 by 0 to 300), it leaves 350 to 400 by 250 to 300. Its centre,
    // (375, 275), is the click point.
    EXPECT_EQ (save->visibleBounds, (Rectangle<int> { 350, 250, 50, 50 }));
    EXPECT_EQ (save->clickPoint(), (juce::Point<int> { 375, 275 }));
    // A node without a name appears in the path as its type in angle brackets.
    EXPECT_EQ (save->path, "Window/panel/<juce::Component>");

    EXPECT_FALSE (UiTree (juce::var ("not a dump")).isValid());
}

// Builds a real component tree on the desktop and dumps it. It checks texts, toggle and enabled
// states, showing and screen bounds, and that a password's text never appears in the dump.
TEST (HarnessDump, TellsTextsStatesAndScreenBoundsButNeverAPassword)
{
    juce::Component root;
    root.setComponentID ("root");
    root.setTitle ("Root title");
    root.setSize (400, 300);

    juce::Label label ("caption", "Hello");
    juce::ToggleButton toggle ("I accept");
    toggle.setComponentID ("acceptLicence");
    toggle.setToggleState (true, juce::dontSendNotification);
    // Passing a password character masks the editor, so its dump text should be eleven bullets and
    // its textLength 11, never the real text.
    juce::TextEditor password ("pw", (juce::juce_wchar) 0x2022);
    password.setText ("secret-pass");
    juce::TextEditor plain;
    plain.setText ("visible text");
    juce::TextButton disabled ("Go");
    disabled.setEnabled (false);
    juce::Component hidden;
    hidden.setComponentID ("hidden");

    // Children are stacked 30 pixels apart, at y 10, 40, 70, 100 and 130.
    int y = 10;
    for (auto* c : std::initializer_list<juce::Component*> { &label, &toggle, &password, &plain, &disabled })
    {
        c->setBounds (10, y, 200, 24);
        root.addAndMakeVisible (c);
        y += 30;
    }
    // addChildComponent leaves the child invisible, so it dumps as enabled but not showing.
    root.addChildComponent (hidden);

    // Putting root on the desktop at (100, 50) makes screen bounds differ from parent-relative
    // ones, which is what the bounds check relies on.
    root.addToDesktop (0);
    root.setTopLeftPosition (100, 50);
    root.setVisible (true);

    const auto dump = harness::describeComponent (root);
    EXPECT_FALSE (juce::JSON::toString (dump).contains ("secret-pass"));

    // Read back through the tests' own reader, as an end-to-end test would.
    auto* desktop = new juce::DynamicObject();
    desktop->setProperty ("seq", 1);
    desktop->setProperty ("windows", juce::Array<juce::var> { dump });
    const UiTree tree { juce::var (desktop) };

    struct Case
    {
        const char* name;
        juce::Component* component;
        const char* text;
        std::optional<bool> toggle;
        bool enabled, showing;
    };
    const Case cases[] {
        { "root", &root, "", std::nullopt, true, true },
        { "caption", &label, "Hello", std::nullopt, true, true },
        { "acceptLicence", &toggle, "I accept", true, true, true },
        { "pw", &password, "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022", std::nullopt, true, true },
        { "visible text", &plain, "visible text", std::nullopt, true, true },
        { "Go", &disabled, "Go", false, false, true },
        { "hidden", &hidden, "", std::nullopt, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto* n = tree.find (c.name, false);
        ASSERT_NE (n, nullptr) << tree.describe();
        // CharPointer_UTF8 decodes the UTF-8 escapes so they compare as characters.
        EXPECT_EQ (n->text, juce::CharPointer_UTF8 (c.text));
        // Only toggle buttons carry a toggle state; the disabled TextButton reports false, and the
        // other components report none.
        EXPECT_EQ (n->toggle, c.toggle);
        EXPECT_EQ (n->enabled, c.enabled);
        EXPECT_EQ (n->showing, c.showing);
        EXPECT_EQ (n->bounds, c.component->getScreenBounds());
    }

    EXPECT_EQ (tree.find ("root")->title, "Root title");
    EXPECT_EQ (tree.find ("pw")->textLength, 11);

    // The whole desktop holds it; without a fixed drive list no drives are listed.
    const auto all = harness::describeDesktop (7, false);
    EXPECT_EQ ((int) all["seq"], 7);
    EXPECT_FALSE (all.hasProperty ("drives"));
    EXPECT_NE (UiTree (all).find ("root"), nullptr);

    // Takes root off the desktop before the components go out of scope.
    root.removeFromDesktop();
}

TEST (HarnessDump, IsReplacedWholeOrNotAtAll)
{
    const auto file = juce::File (tavrotest::homeFolder()).getChildFile ("dump/tree.json");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    // After two writes, only the second content remains. A single entry in the folder shows that
    // no temporary file was left behind.
    ASSERT_TRUE (harness::writeAtomically (file, "{\"seq\": 1}"));
    ASSERT_TRUE (harness::writeAtomically (file, "{\"seq\": 2}"));
    EXPECT_EQ (file.loadFileAsString(), "{\"seq\": 2}");
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "no temporary left";

    // A folder that cannot take the file leaves the old one alone and says so.
    const auto missing = juce::File (tavrotest::homeFolder()).getChildFile ("nowhere/tree.json");
    // The parent folder does not exist, so the write must fail and report false.
    EXPECT_FALSE (harness::writeAtomically (missing, "{}"));
}
