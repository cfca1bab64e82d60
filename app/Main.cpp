// The program's entry point: hands the framework the application object's factory.
#include <app/PellarApplication.h>
#include <ui/PictureProcess.h>

int main (int argc, char* argv[])
{
    // Started as this program's picture process: serve pictures and end, before anything else runs.
    Tavro::runPictureProcessIfAsked (argc, (const char* const*) argv);

    juce::JUCEApplicationBase::createInstance = &createPellarApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
