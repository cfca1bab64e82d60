#include "support/AppHarness.h"

#include "support/MessageLoop.h"
#include "support/Process.h"
#include "support/TestEnvironment.h"
#include "support/TestService.h"

#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavrotest
{
namespace
{
juce::Rectangle<int> readRectangle (const juce::var& v)
{
    if (const auto* a = v.getArray(); a != nullptr && a->size() == 4)
        return { (int) (*a)[0], (int) (*a)[1], (int) (*a)[2], (int) (*a)[3] };
    return {};
}

void flatten (const juce::var& v, int window, int depth, const juce::String& parentPath,
              juce::Rectangle<int> clip, std::vector<UiNode>& out)
{
    UiNode n;
    n.type = v["type"].toString();
    n.id = v["id"].toString();
    n.name = v["name"].toString();
    n.title = v["title"].toString();
    n.text = v["text"].toString();
    n.tooltip = v["tooltip"].toString();
    n.description = v["description"].toString();
    n.textLength = (int) v["textLength"];
    n.bounds = readRectangle (v["bounds"]);
    n.visibleBounds = depth == 0 ? n.bounds : n.bounds.getIntersection (clip);
    n.visible = (bool) v["visible"];
    n.showing = (bool) v["showing"];
    n.enabled = (bool) v["enabled"];
    n.focused = (bool) v["focused"];
    n.modal = (bool) v["modal"];
    if (v.hasProperty ("toggle"))
        n.toggle = (bool) v["toggle"];
    n.window = window;
    n.depth = depth;

    const auto label = n.id.isNotEmpty() ? n.id : n.name.isNotEmpty() ? n.name : "<" + n.type + ">";
    n.path = parentPath.isEmpty() ? label : parentPath + "/" + label;
    out.push_back (n);

    const auto childClip = n.visibleBounds;
    const auto path = n.path;

    if (const auto* children = v["children"].getArray())
        for (const auto& child : *children)
            flatten (child, window, depth + 1, path, childClip, out);
}

// The ways a name can be meant, in the order they are tried.
const juce::String& key (const UiNode& n, int which)
{
    switch (which)
    {
        case 0: return n.id;
        case 1: return n.name;
        case 2: return n.title;
        default: return n.text;
    }
}

juce::File screenshotFolder()
{
    return juce::File (binaryDir()).getChildFile ("tests/screenshots");
}

juce::String currentTestName()
{
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
        return juce::String (info->test_suite_name()) + "." + info->name();
    return "no-test";
}

// A home handed to another user (a run under setpriv) gets its harness and runtime folders handed on too.
void giveToOwnerOf (const juce::File& folder, const juce::File& home)
{
    struct stat st {};

    if (::geteuid() == 0 && ::stat (home.getFullPathName().toRawUTF8(), &st) == 0 && st.st_uid != 0)
        if (::chown (folder.getFullPathName().toRawUTF8(), st.st_uid, st.st_gid) != 0)
            ADD_FAILURE() << "cannot hand " << folder.getFullPathName() << " on";
}

// juce::PopupMenu (7.0.5) takes no mouse release until this long after its window was made, so that the
// release of the press that opened it chooses nothing.
constexpr juce::uint32 popupMenuIgnoresReleasesMs = 250;

bool isInPopupMenu (const UiTree& tree, const UiNode& node)
{
    const auto windows = tree.windows();
    return node.window >= 0 && node.window < (int) windows.size()
        && windows[(size_t) node.window]->type.startsWith ("juce::PopupMenu::");
}

std::vector<std::string> displayEnvironment()
{
    std::vector<std::string> env { "PATH=/usr/bin:/bin" };
    if (const char* display = std::getenv ("DISPLAY"))
        env.push_back (std::string ("DISPLAY=") + display);
    return env;
}
} // namespace

//==============================================================================
UiTree::UiTree (const juce::var& dump) : raw_ (dump)
{
    const auto* windows = dump["windows"].getArray();
    valid = dump.isObject() && windows != nullptr;

    if (! valid)
        return;

    for (int i = 0; i < windows->size(); ++i)
        flatten ((*windows)[i], i, 0, {}, {}, nodes_);
}

std::vector<const UiNode*> UiTree::windows() const
{
    std::vector<const UiNode*> result;
    for (const auto& n : nodes_)
        if (n.depth == 0)
            result.push_back (&n);
    return result;
}

std::vector<const UiNode*> UiTree::findAll (const juce::String& name, bool showingOnly) const
{
    for (int which = 0; which < 4; ++which)
    {
        std::vector<const UiNode*> found;

        for (const auto& n : nodes_)
            if ((n.showing || ! showingOnly) && key (n, which) == name)
                found.push_back (&n);

        if (! found.empty())
            return found;
    }

    return {};
}

const UiNode* UiTree::find (const juce::String& name, bool showingOnly) const
{
    const auto all = findAll (name, showingOnly);

    // Depth first from back to front: the last one is painted over the others.
    return all.empty() ? nullptr : all.back();
}

const UiNode* UiTree::findType (const juce::String& type) const
{
    for (const auto& n : nodes_)
        if (n.showing && n.type == type)
            return &n;
    return nullptr;
}

juce::String UiTree::describe() const
{
    juce::String s;

    for (const auto& n : nodes_)
    {
        if (! n.showing)
            continue;

        s << juce::String::repeatedString ("  ", n.depth) << n.type;
        if (n.id.isNotEmpty()) s << " id=\"" << n.id << "\"";
        if (n.name.isNotEmpty()) s << " name=\"" << n.name << "\"";
        if (n.title.isNotEmpty()) s << " title=\"" << n.title << "\"";
        if (n.text.isNotEmpty()) s << " text=\"" << n.text.substring (0, 80) << "\"";
        if (n.description.isNotEmpty()) s << " description=\"" << n.description.substring (0, 80) << "\"";
        if (n.toggle) s << (*n.toggle ? " on" : " off");
        if (! n.enabled) s << " disabled";
        if (n.focused) s << " focused";
        s << " " << n.bounds.toString() << "\n";
    }

    return s.isEmpty() ? juce::String ("(no showing component)\n") : s;
}

//==============================================================================
std::string harnessBinary()
{
    return binaryDir() + "/tavro-harness";
}

bool xdotool (const std::vector<std::string>& args)
{
    std::vector<std::string> all { "/usr/bin/xdotool" };
    all.insert (all.end(), args.begin(), args.end());

    Redirections io;
    io.stdinFromNull = true;
    io.stdoutFile = "/dev/null"; // a search prints window numbers into the test's output
    io.stderrToNull = true;
    pid_t pid = startProcess (all, displayEnvironment(), io);

    if (pid <= 0)
        return false;

    // The message loop of this process runs meanwhile, for windows of its own.
    int status = -1;
    if (! pumpUntil ([&] { return waitpid (pid, &status, WNOHANG) == pid; }, 60000))
    {
        ::kill (pid, SIGKILL);
        waitpid (pid, &status, 0);
        return false;
    }

    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

//==============================================================================
AppHarness::AppHarness (const TestService& service, Options o) : options (std::move (o))
{
    contentUrl = service.baseUrl();
    accountUrl = service.accountUrl();
    manualUrl = service.manualUrl();
    caFile = service.caFile();

    if (options.home == juce::File())
    {
        std::string templ = homeFolder() + "/e2ehome-XXXXXX";
        if (mkdtemp (templ.data()) != nullptr)
            options.home = juce::File (templ);
    }

    if (options.signalFolder == juce::File())
        options.signalFolder = juce::File (signalFolder());
}

AppHarness::~AppHarness()
{
    stop();
}

bool AppHarness::writeConfig()
{
    auto* service = new juce::DynamicObject();
    service->setProperty ("contentServiceUrl", contentUrl);
    service->setProperty ("accountServiceUrl", accountUrl);
    service->setProperty ("manualUrl", manualUrl);
    service->setProperty ("caFile", caFile.getFullPathName());

    auto* root = new juce::DynamicObject();
    root->setProperty ("service", juce::var (service));
    root->setProperty ("dumpFile", dumpFile.getFullPathName());
    root->setProperty ("signalFolder", options.signalFolder.getFullPathName());
    // A loaded test machine can take longer than the program's few seconds for a loopback handshake.
    root->setProperty ("minimumConnectTimeoutSeconds", 30);

    if (! options.answeringPlugins.isEmpty())
    {
        juce::Array<juce::var> families;

        for (const auto& f : options.answeringPlugins)
            families.add (f);

        root->setProperty ("answeringPlugins", families);
    }

    if (options.moveGate != juce::File())
        root->setProperty ("moveGate", options.moveGate.getFullPathName());

    if (! options.drives.empty())
    {
        juce::Array<juce::var> drives;

        for (const auto& d : options.drives)
        {
            auto* drive = new juce::DynamicObject();
            drive->setProperty ("root", d.root.getFullPathName());
            drive->setProperty ("label", d.label);
            drive->setProperty ("totalBytes", d.totalBytes);
            drive->setProperty ("freeBytes", d.freeBytes);
            drives.add (juce::var (drive));
        }

        root->setProperty ("drives", drives);
    }

    return config.replaceWithText (juce::JSON::toString (juce::var (root)));
}

bool AppHarness::launch()
{
    stop();

    if (! options.home.isDirectory())
        return false;

    // Every run its own files, so a second instance in the same home never overwrites the first one's
    // dump: counted across all harnesses of this process.
    static int launches = 0;
    const int runs = ++launches;
    const auto harnessFolder = options.home.getChildFile ("harness");
    harnessFolder.createDirectory();
    giveToOwnerOf (harnessFolder, options.home);
    config = harnessFolder.getChildFile ("config-" + juce::String (runs) + ".json");
    dumpFile = harnessFolder.getChildFile ("tree-" + juce::String (runs) + ".json");
    outFile = harnessFolder.getChildFile ("output-" + juce::String (runs) + ".txt");
    dumpFile.deleteFile();
    tree = {};

    if (! writeConfig())
        return false;

    const auto runtime = options.home.getChildFile ("run");
    runtime.createDirectory();
    ::chmod (runtime.getFullPathName().toRawUTF8(), 0700);
    giveToOwnerOf (runtime, options.home);

    std::vector<std::string> env { "HOME=" + options.home.getFullPathName().toStdString(),
                                   "XDG_RUNTIME_DIR=" + runtime.getFullPathName().toStdString(),
                                   "ASAN_OPTIONS=detect_leaks=0" };
    for (auto& e : displayEnvironment())
        env.push_back (e);
    for (auto& e : options.environment)
        env.push_back (e);

    std::vector<std::string> args (options.prefix);
    args.push_back (harnessBinary());
    args.push_back ("--config");
    args.push_back (config.getFullPathName().toStdString());

    Redirections io;
    io.stdoutFile = outFile.getFullPathName().toStdString();
    io.stderrToStdout = true;
    io.stdinFromNull = true;
    pid_ = startProcess (args, env, io);
    exitCode = INT_MIN;
    return pid_ > 0;
}

bool AppHarness::start (int timeoutMs)
{
    if (! launch())
        return false;

    // The first dump comes from the harness's first timer tick: from then on it answers requests.
    return pumpUntil ([this] { return dumpFile.existsAsFile() || ! isRunning(); }, timeoutMs)
        && isRunning();
}

bool AppHarness::isRunning()
{
    if (pid_ <= 0)
        return false;

    int status = 0;

    if (waitpid (pid_, &status, WNOHANG) == pid_)
    {
        exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -WTERMSIG (status);
        pid_ = -1;
        return false;
    }

    return true;
}

int AppHarness::wait (int timeoutMs)
{
    pumpUntil ([this] { return ! isRunning(); }, timeoutMs);
    return pid_ > 0 ? INT_MIN : exitCode;
}

void AppHarness::interrupt()
{
    if (pid_ > 0)
        ::kill (pid_, SIGINT);
}

void AppHarness::stop()
{
    if (pid_ <= 0)
        return;

    interrupt();

    if (wait (60000) == INT_MIN)
    {
        ::kill (pid_, SIGKILL);
        wait (60000);
    }
}

juce::String AppHarness::output() const
{
    return outFile.loadFileAsString();
}

std::optional<UiTree> AppHarness::dump (int timeoutMs)
{
    if (! isRunning())
        return std::nullopt;

    // Not before the harness has its handler: the signal's default action ends the process.
    if (! pumpUntil ([this] { return dumpFile.existsAsFile() || ! isRunning(); }, timeoutMs) || ! isRunning())
        return std::nullopt;

    const int before = (int) juce::JSON::parse (dumpFile)["seq"];
    ::kill (pid_, SIGUSR1);

    std::optional<UiTree> fresh;

    pumpUntil ([&]
    {
        UiTree t (juce::JSON::parse (dumpFile));

        if (t.isValid() && t.sequence() > before)
            fresh = std::move (t);

        return fresh.has_value() || ! isRunning();
    }, timeoutMs);

    if (fresh)
        tree = *fresh;

    return fresh;
}

std::optional<UiNode> AppHarness::waitFor (const juce::String& name, int timeoutMs)
{
    std::optional<UiNode> found;
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! found && isRunning() && juce::Time::getMillisecondCounter() < end)
    {
        if (auto t = dump())
            if (auto* n = t->find (name))
                found = *n;

        if (! found)
            pumpFor (100);
    }

    return found;
}

bool AppHarness::waitUntilGone (const juce::String& name, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (isRunning() && juce::Time::getMillisecondCounter() < end)
    {
        if (auto t = dump(); t && t->find (name) == nullptr)
            return true;

        pumpFor (100);
    }

    return ! isRunning();
}

std::optional<juce::String> AppHarness::textOf (const juce::String& name, int timeoutMs)
{
    if (auto n = waitFor (name, timeoutMs))
        return n->text;

    return std::nullopt;
}

bool AppHarness::activate()
{
    Redirections io;
    io.stdinFromNull = true;
    io.stderrToNull = true;

    const auto output = [&] (const std::vector<std::string>& args)
    {
        const auto run = runProcess (args, displayEnvironment(), io);
        return run.started && run.status == 0 ? juce::String (run.output).trim() : juce::String();
    };

    // Only windows the window manager manages can be activated. The program's menus, tooltips and their
    // shadows are override-redirect windows that come and go: a tooltip pops up under a pointer that rests
    // a while on a busy machine, and asking to activate it waits in vain, or fails once it is gone.
    const auto managedWindows = [&]
    {
        juce::StringArray managed;
        for (const auto& id : juce::StringArray::fromLines (output ({ "/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string (pid_) })))
            if (id.isNotEmpty() && output ({ "/usr/bin/xwininfo", "-id", id.toStdString() }).contains ("Override Redirect State: no"))
                managed.add (id);
        return managed;
    };

    // Until the window manager has mapped the window and made it the active one; a request it dropped
    // (the window not yet managed) is made again.
    const auto end = juce::Time::getMillisecondCounter() + 60000;
    while (isRunning() && juce::Time::getMillisecondCounter() < end)
    {
        // In stacking order: the last one is in front, a dialog window over the main one.
        const auto managed = managedWindows();
        if (managed.isEmpty())
        {
            pumpFor (100);
            continue;
        }

        const auto id = managed[managed.size() - 1];
        xdotool ({ "windowactivate", "--sync", id.toStdString() });

        if (output ({ "/usr/bin/xdotool", "getactivewindow" }) == id)
            return true;
    }

    return false;
}

bool AppHarness::click (const juce::String& name, int button, int timeoutMs)
{
    const auto n = waitFor (name, timeoutMs);

    if (! n || n->visibleBounds.isEmpty())
        return false;

    // A popup menu drops a release that comes within its first moments and forgets the press with it,
    // so the click is lost, not delayed. The menu was open when the dump that shows it was written, so
    // counting from its arrival errs on the late side. A person never clicks an entry that soon.
    if (isInPopupMenu (tree, *n))
    {
        const auto seen = juce::Time::getMillisecondCounter();
        pumpUntil ([seen] { return juce::Time::getMillisecondCounter() - seen > popupMenuIgnoresReleasesMs; });
    }

    return clickAt (n->clickPoint(), button);
}

bool AppHarness::clickAt (juce::Point<int> p, int button)
{
    // "mousemove --sync" waits for the pointer to move and never returns when it is there already.
    Redirections io;
    io.stdinFromNull = true;
    io.stderrToNull = true;
    const auto where = runProcess ({ "/usr/bin/xdotool", "getmouselocation", "--shell" }, displayEnvironment(), io);
    const auto lines = juce::StringArray::fromLines (juce::String (where.output));
    const bool alreadyThere = where.started
                              && lines.contains ("X=" + juce::String (p.x)) && lines.contains ("Y=" + juce::String (p.y));

    // Moved first and clicked apart, so the program sees the pointer enter before the press.
    return (alreadyThere || xdotool ({ "mousemove", "--sync", std::to_string (p.x), std::to_string (p.y) }))
        && (pumpFor (50), true)
        && xdotool ({ "click", std::to_string (button) });
}

bool AppHarness::typeText (const juce::String& text)
{
    return xdotool ({ "type", "--delay", "12", "--", text.toStdString() });
}

bool AppHarness::pressKeys (const juce::String& keys)
{
    std::vector<std::string> args { "key", "--delay", "12", "--" };

    for (const auto& k : juce::StringArray::fromTokens (keys, " ", ""))
        if (k.isNotEmpty())
            args.push_back (k.toStdString());

    return xdotool (args);
}

juce::Image AppHarness::screenshot (const juce::String& label)
{
    const auto folder = screenshotFolder();
    folder.createDirectory();
    lastShot = folder.getChildFile (juce::File::createLegalFileName (currentTestName() + "-" + label) + ".png");
    lastShot.deleteFile();

    Redirections io;
    io.stdinFromNull = true;
    io.stderrToStdout = true;
    const auto r = runProcess ({ "/usr/bin/import", "-window", "root", lastShot.getFullPathName().toStdString() },
                               displayEnvironment(), io);

    if (! r.started || ! WIFEXITED (r.status) || WEXITSTATUS (r.status) != 0)
        return {};

    return juce::ImageFileFormat::loadFrom (lastShot);
}

juce::File AppHarness::latestLogFile() const
{
    auto files = dataFolder().getChildFile ("log").findChildFiles (juce::File::findFiles, false, "*.txt");
    juce::File newest;

    for (const auto& f : files)
        if (newest == juce::File() || f.getLastModificationTime() > newest.getLastModificationTime()
            || (f.getLastModificationTime() == newest.getLastModificationTime() && f.getFileName() > newest.getFileName()))
            newest = f;

    return newest;
}
bool AppHarness::waitForLogLine (const juce::String& text, int timeoutMs)
{
    return pumpUntil ([&] { return latestLogFile().loadFileAsString().contains (text); }, timeoutMs);
}
} // namespace tavrotest
