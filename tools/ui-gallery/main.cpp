// Renders the kit's widgets in each of their states, the modal dialog and the log window to PNG files
// in the folder given on the command line, for people to look at.
#include "Board.h"
#include <pictures/PictureProcess.h>

#include <iostream>

int main (int argc, char** argv)
{
    // Started as this program's picture process: serve pictures and end, before anything else runs.
    Tavro::runPictureProcessIfAsked (argc, (const char* const*) argv);

    if (argc != 2)
    {
        std::cerr << "usage: tavro-ui-gallery OUTPUT_FOLDER" << std::endl;
        return 2;
    }

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    if (! folder.createDirectory())
    {
        std::cerr << "cannot create " << folder.getFullPathName() << std::endl;
        return 1;
    }

    // JUCE installs its forgiving X error handlers only in a standalone application; without them any
    // X error (a window of another program vanishing at the wrong moment) would end the process.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };

    int failures = 0;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        {
            Tavro::LookAndFeel laf;
            juce::LookAndFeel::setDefaultLookAndFeel (&laf);

            juce::StringArray written;
            written.addArray (gallery::renderWidgetBoards (laf, folder));
            written.addArray (gallery::renderModalBoards (laf, folder));
            written.addArray (gallery::renderViewBoards (folder));
            written.addArray (gallery::renderPageBoards (folder));
            failures = written.contains ({}) ? 1 : 0;

            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        }
    }
    return failures;
}
