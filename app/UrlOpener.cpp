/*
 * Finds browser-launching programs and tries them in turn on an address. findOpeners returns the
 * list set for testing under scriptLock when there is one; otherwise it searches each absolute
 * PATH folder for a fixed list of names. open runs each candidate through runAndWait with a stop
 * check that also ends the wait once settleMs have passed.
 */
#include <app/UrlOpener.h>

#include <core/Logging.h>
#include <core/platform/ChildProcess.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace urlopener
{
namespace
{
std::mutex scriptLock;
// When set, returned by findOpeners in place of the PATH search; an empty vector means no openers
// at all.
std::optional<std::vector<std::string>> scripted;
} // namespace

std::vector<std::string> findOpeners()
{
    {
        const std::lock_guard<std::mutex> guard (scriptLock);

        if (scripted)
            return *scripted;
    }

    std::vector<std::string> found;
    const char* path = std::getenv ("PATH");
    // An unset PATH falls back to the three usual system folders.
    const auto folders = juce::StringArray::fromTokens (path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin", ":", {});

    for (const char* name : { "xdg-open", "sensible-browser", "x-www-browser", "firefox", "chromium", "google-chrome" })
    {
        for (const auto& folder : folders)
        {
            // Relative entries of PATH would name programs in whatever folder we run in.
            if (! folder.startsWithChar ('/'))
                continue;

            const auto candidate = (folder.trimCharactersAtEnd ("/") + "/" + name).toStdString();

            if (::access (candidate.c_str(), X_OK) == 0)
            {
                found.push_back (candidate);
                // Only the first folder holding a name counts; the result follows the name order,
                // not the PATH order.
                break;
            }
        }
    }

    return found;
}

bool open (const juce::String& address, const std::function<bool()>& shouldStop, int settleMs)
{
    for (const auto& opener : findOpeners())
    {
        // Checked before each opener, so a stop between attempts starts no further child.
        if (shouldStop && shouldStop())
            return false;

        const auto start = std::chrono::steady_clock::now();
        bool settled = false;

        Tavro::platform::RunOptions options;
        options.shouldStop = [&]
        {
            // settled records that the time limit, not the caller, ended the wait; an opener
            // abandoned for that reason counts as a success.
            settled = std::chrono::steady_clock::now() - start >= std::chrono::milliseconds (settleMs);
            return settled || (shouldStop && shouldStop());
        };

        const auto result = Tavro::platform::runAndWait ({ opener, address.toStdString() }, options);

        if (result.succeeded() || (result.outcome == Tavro::platform::ChildResult::Outcome::abandoned && settled))
            return true;

        Tavro::Logging::logMessage (juce::String (opener) + " could not open the address: " + result.describe(),
                                    Tavro::LogLevel::warning);
    }

    return false;
}

namespace testing
{
void setOpenersForTesting (std::optional<std::vector<std::string>> openers)
{
    const std::lock_guard<std::mutex> guard (scriptLock);
    scripted = std::move (openers);
}
} // namespace testing
} // namespace urlopener
