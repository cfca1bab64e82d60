// The start-up benchmark's helper (bench/start.sh): makes a home that starts signed in, as a returning
// user's does (SignedInHome.h).
//
//   bench_start HOME SERVICE_JSON     (SERVICE_JSON: the emulator's service.json)
//
// Run it with HOME (and the XDG folders) pointing at that home, so nothing of it lands anywhere else.
#include "SignedInHome.h"

int main (int argc, char* argv[])
{
    if (argc != 3)
        return bench::failSignedInHome ("usage: bench_start HOME SERVICE_JSON");

    juce::ScopedJuceInitialiser_GUI gui;
    return bench::prepareSignedInHome (juce::File (juce::String::fromUTF8 (argv[1])), juce::File (juce::String::fromUTF8 (argv[2])));
}
