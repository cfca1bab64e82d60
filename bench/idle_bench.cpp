// Idle cost: the process's CPU time while nothing runs, with either a bare juce::DocumentWindow
// ("bare") or the 4,000-card family page shown with its icons decoded ("page"). Prints the CPU share of
// one core, the wake-ups per second of each thread (a timer of ours shows as extra wake-ups of the
// "JUCE Timer" thread and the message thread against the bare window), and the juce::Timers reachable
// in the window's component tree that are running.
//
//   bench_idle bare SECONDS
//   bench_idle page SECONDS CATALOGUE.json IMAGES_DIR
//
// Last lines: "cpu_percent X" and "timers_running N". Runs in a private HOME removed at the end.

#include "BenchSupport.h"
#include <pictures/PictureProcess.h>
#include "ViewsPage.h"

#include <app/GUI_LookAndFeel.h>

#include <products/IconCacheName.h>
#include <products/ProductManager.h>

#include <core/Constants.h>
#include <core/JsonFile.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <typeinfo>

#include <sys/resource.h>
#include <unistd.h>

#include "support/ProductManagerTestAccess.h"

namespace
{
double cpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6
         + (double) usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// Context switches (voluntary and not) of every thread, by thread name and id.
std::map<std::string, long long> threadSwitches()
{
    std::map<std::string, long long> result;
    std::error_code ec;

    for (const auto& task : std::filesystem::directory_iterator ("/proc/self/task", ec))
    {
        std::ifstream status (task.path() / "status");
        std::string line, name;
        long long switches = 0;

        while (std::getline (status, line))
        {
            if (line.rfind ("Name:", 0) == 0)
                name = line.substr (6);
            else if (line.rfind ("voluntary_ctxt_switches:", 0) == 0 || line.rfind ("nonvoluntary_ctxt_switches:", 0) == 0)
                switches += std::stoll (line.substr (line.find (':') + 1));
        }

        result[name + " (" + task.path().filename().string() + ")"] = switches;
    }

    return result;
}

void runTimers (juce::Component& c, juce::StringArray& running)
{
    if (auto* timer = dynamic_cast<juce::Timer*> (&c); timer != nullptr && timer->isTimerRunning())
        running.add (juce::String (typeid (c).name()) + " " + c.getName());

    for (auto* child : c.getChildren())
        runTimers (*child, running);
}

void pumpFor (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

// Measures the idle window; extra lists timers of ours that are running outside the component tree.
void measure (bench::BenchWindow& window, int seconds, const std::function<juce::StringArray()>& extra)
{
    pumpFor (2000);   // settle: the first paints, late decodes

    const auto switchesBefore = threadSwitches();
    const auto cpuBefore = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    pumpFor (seconds * 1000);
    const auto wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    const auto cpu = cpuSeconds() - cpuBefore;
    const auto switchesAfter = threadSwitches();

    for (const auto& [name, count] : switchesAfter)
    {
        const auto before = switchesBefore.find (name);
        const auto delta = count - (before != switchesBefore.end() ? before->second : 0);

        if (delta > 0)
            std::printf ("thread %s: %.1f wake-ups/s\n", name.c_str(), (double) delta / wall);
    }

    juce::StringArray running;
    runTimers (window, running);

    if (extra)
        running.addArray (extra());

    for (const auto& t : running)
        std::printf ("timer running: %s\n", t.toRawUTF8());

    std::printf ("peak_kb %lld\n", bench::peakMemoryKb());
    std::printf ("cpu_percent %.3f\n", 100.0 * cpu / wall);
    std::printf ("timers_running %d\n", running.size());
    std::fflush (stdout);
}
} // namespace

int main (int argc, char** argv)
{
    // Started as this program's picture process: serve pictures and end, before anything else runs.
    Tavro::runPictureProcessIfAsked (argc, (const char* const*) argv);

    const std::string mode = argc > 1 ? argv[1] : "";
    const int seconds = argc > 2 ? std::max (1, std::atoi (argv[2])) : 20;

    if ((mode != "bare" && mode != "page") || (mode == "page" && argc < 5))
    {
        std::fprintf (stderr, "usage: bench_idle bare SECONDS | bench_idle page SECONDS CATALOGUE.json IMAGES_DIR\n");
        return 2;
    }

    const auto home = bench::makePrivateHome ("idle");
    setenv ("HOME", home.c_str(), 1);

    for (const auto* variable : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME" })
        unsetenv (variable);

    {
        juce::ScopedJuceInitialiser_GUI messageLoop;

        if (mode == "bare")
        {
            bench::BenchWindow window ("bench idle");
            measure (window, seconds, {});
        }
        else
        {
            const juce::File data (dataFolder.get());
            const auto cache = data.getChildFile ("cache/images");
            cache.createDirectory();
            const auto cwd = juce::File::getCurrentWorkingDirectory();

            for (const auto& entry : juce::RangedDirectoryIterator (cwd.getChildFile (argv[4]), false, "*", juce::File::findFiles))
                if (const auto name = iconCacheFileName ("/images/" + entry.getFile().getFileName()); name.isNotEmpty())
                    entry.getFile().copyFileTo (cache.getChildFile (name));

            juce::MemoryBlock catalogue;
            cwd.getChildFile (argv[3]).loadFileAsData (catalogue);

            GUI_LookAndFeel lookAndFeel;
            juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

            Tavro::ServerLogin session (data, "pellar", "https://127.0.0.1:9");
            Tavro::JsonFile settings;
            auto manager = std::make_unique<ProductManager> (session, settings);
            ProgressFormatter formatter (*manager);
            NoUserActions actions;

            GUI_IconLoader::Sources sources;
            sources.requestIcon = [] (const std::string&, std::function<void()> onReady) { onReady(); };
            sources.cacheFile = [cache] (const std::string& address)
            {
                const auto name = iconCacheFileName (juce::String (address));
                return name.isEmpty() ? juce::File() : cache.getChildFile (name);
            };
            auto loader = std::make_unique<GUI_IconLoader> (*manager, sources);

            {
                bench::BenchWindow window ("bench idle");
                Tavro::DownloadManager::DownloadResult answer;
                answer.ok = true;
                answer.httpCode = 200;
                answer.data = catalogue;
                bench::ProductsUpdatedCounter updated;
                manager->addListener (&updated);
                testAccess (*manager).parseCatalogue (answer);
                const auto answered = bench::pumpUntil ([&] { return updated.count > 0; }, 120000);
                manager->removeListener (&updated);

                if (! answered)
                {
                    std::fprintf (stderr, "bench_idle: no productsUpdated within 120 s of the catalogue answer\n");
                    return 1;
                }

                loader->loadAllAsync();

                auto page = bench::makeViewsPage (*manager, actions, *loader, formatter, "VINTREL");
                window.holder.addAndMakeVisible (page->getComponent());
                page->getComponent().setBounds (window.holder.getLocalBounds());
                std::printf ("page: %s, %d cards\n", page->describe(), page->getNumCards());

                measure (window, seconds, [&]
                {
                    juce::StringArray ours;

                    if (formatter.isTimerRunning())
                        ours.add ("ProgressFormatter");

                    return ours;
                });

                page.reset();
            }

            loader->stop();
            loader.reset();
            manager->stopAll();   // the manager goes at the end of the scope, after the formatter listening to it
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        }
    }

    std::error_code ignored;
    std::filesystem::remove_all (home, ignored);
    return 0;
}
