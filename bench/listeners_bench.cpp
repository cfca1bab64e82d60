// The product manager's listener dispatch: one notification to 5,000 listeners on the message thread,
// timed against juce::ListenerList::call over the same listeners, and against a pass that copies the
// list and looks each listener up again (the quadratic way, for scale).
//
//   bench_listeners [LISTENERS [ROUNDS]]      defaults 5000 and 200
//
// The manager runs in a private HOME that is removed at the end, so nothing touches the real one.

#include "BenchSupport.h"

#include <products/ProductManager.h>

#include <core/Constants.h>

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "support/ProductManagerTestAccess.h"

namespace
{
struct Counter : public ProductManager::Listener
{
    void stateUpdate (int id) override { sum += id; }
    long long sum = 0;
};

// Median microseconds of one call of the function over the rounds.
template <typename Function>
double medianMicroseconds (int rounds, Function&& function)
{
    std::vector<double> times;
    times.reserve ((size_t) rounds);

    for (int i = 0; i < rounds; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        function (i);
        const auto end = std::chrono::steady_clock::now();
        times.push_back (std::chrono::duration<double, std::micro> (end - start).count());
    }

    std::nth_element (times.begin(), times.begin() + (long) times.size() / 2, times.end());
    return times[times.size() / 2];
}

std::string makePrivateHome()
{
    const char* tmp = std::getenv ("TMPDIR");
    std::string folder = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/tavro-bench-listeners-XXXXXX";

    if (mkdtemp (folder.data()) == nullptr)
    {
        std::perror ("mkdtemp");
        std::exit (2);
    }

    return folder;
}
} // namespace

int main (int argc, char** argv)
{
    const int count = argc > 1 ? std::max (1, std::atoi (argv[1])) : 5000;
    const int rounds = argc > 2 ? std::max (1, std::atoi (argv[2])) : 200;

    const auto home = makePrivateHome();
    setenv ("HOME", home.c_str(), 1);

    for (const auto* variable : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME" })
        unsetenv (variable);

    double ours = 0, reference = 0, copying = 0;
    long long checksum = 0;

    {
        juce::ScopedJuceInitialiser_GUI messageLoop;   // this thread is the message thread
        juce::File (dataFolder.get()).createDirectory();

        Tavro::ServerLogin session (juce::File (dataFolder.get()), "pellar", "https://127.0.0.1:9");
        Tavro::JsonFile settings;
        auto manager = std::make_unique<ProductManager> (session, settings);

        std::vector<Counter> counters ((size_t) count);
        juce::ListenerList<ProductManager::Listener> juceList;

        for (auto& counter : counters)
        {
            manager->addListener (&counter);
            juceList.add (&counter);
        }

        // One warm-up pass each, then the sides take turns round by round.
        testAccess (*manager).sendStateUpdate (1);
        juceList.call ([] (ProductManager::Listener& l) { l.stateUpdate (1); });

        for (int side = 0; side < 2; ++side)
        {
            const auto oursNow = medianMicroseconds (rounds, [&] (int i) { testAccess (*manager).sendStateUpdate (i); });
            const auto referenceNow = medianMicroseconds (rounds, [&] (int i)
            {
                juceList.call ([i] (ProductManager::Listener& l) { l.stateUpdate (i); });
            });

            ours = side == 0 ? oursNow : std::min (ours, oursNow);
            reference = side == 0 ? referenceNow : std::min (reference, referenceNow);
        }

        // The quadratic way is slow: a few rounds show it.
        copying = medianMicroseconds (std::min (rounds, 20), [&] (int i)
        {
            const auto registered = juceList.getListeners();

            for (auto* listener : registered)
                if (juceList.contains (listener))
                    listener->stateUpdate (i);
        });

        for (const auto& counter : counters)
            checksum += counter.sum;

        for (auto& counter : counters)
            manager->removeListener (&counter);

        manager.reset();
    }

    std::error_code ignored;
    std::filesystem::remove_all (home, ignored);

    std::printf ("listeners: %d, rounds: %d (checksum %lld)\n", count, rounds, checksum);
    std::printf ("ProductManager notification: %.1f us\n", ours);
    std::printf ("juce::ListenerList::call: %.1f us\n", reference);
    std::printf ("copy and look up each listener: %.1f us\n", copying);
    std::printf ("peak memory (VmHWM): %lld MB\n", bench::peakMemoryKb() / 1024);
    std::printf ("listeners ratio %.2f\n", reference / std::max (ours, 1e-3));
    return 0;
}
