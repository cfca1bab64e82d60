// The program's entry point: hands the framework the application object's factory.
#include <app/PellarApplication.h>
#include <pictures/PictureProcess.h>

#include <core/platform/Folders.h>

#include <cstdio>

int main (int argc, char* argv[])
{
    // Started as this program's picture process: serve pictures and end, before anything else runs.
    Tavro::runPictureProcessIfAsked (argc, (const char* const*) argv);

    // The framework decodes the home folder and its own path unchecked while it starts: paths that are
    // not text are refused here, with the reason, before it sees them.
    if (const auto problem = Tavro::platform::unusableStartPaths(); problem.isNotEmpty())
    {
        std::fprintf (stderr, "Tavro Pellar cannot start: %s\n", problem.toRawUTF8());
        return 1;
    }

    juce::JUCEApplicationBase::createInstance = &createPellarApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
