// The program's entry point: hands the framework the application object's factory.
#include <app/PellarApplication.h>

int main (int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = &createPellarApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
