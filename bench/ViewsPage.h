#pragma once

// The product page as the views and idle benchmarks drive it. One of two factory files builds it:
// views_page_area.cpp (default) builds GUI_ContentArea; views_page.cpp assembles the page from its
// parts (ContentPage, GUI_ProductCard in a Tavro::GridView, flowed by pagemodel::layoutItems), chosen
// with -DTAVRO_BENCH_CONTENT_AREA=OFF.

#include <app/views/GUI_IconLoader.h>
#include <app/views/ProgressFormatter.h>
#include <app/views/UserActions.h>

#include <products/ProductManager.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <stdlib.h>

namespace bench
{
class ViewsPage
{
public:
    virtual ~ViewsPage() = default;

    virtual juce::Component& getComponent() = 0;
    // The scrolled area (the page's own viewport).
    virtual juce::Viewport* getViewport() = 0;
    // Types the search text into the page; the caller then runs the posted work and paints.
    virtual void setSearch (const juce::String& text) = 0;
    // Picks a filter (pagemodel::Filter); false when this page offers no way to set it from here.
    virtual bool setFilter (int filter) = 0;
    // Card components alive now.
    virtual int getNumCards() = 0;
    // What the factory builds, for the report.
    virtual const char* describe() const = 0;
};

std::unique_ptr<ViewsPage> makeViewsPage (ProductManager&, UserActions&, GUI_IconLoader&, ProgressFormatter&,
                                          const juce::String& family);

// Components below the root that are cards (GUI_ProductCard), counted by walking the tree.
int countCards (juce::Component& root);
// The first viewport below the root.
juce::Viewport* findViewport (juce::Component& root);

// The 1280 x 900 window the page is measured in; the page goes into holder.
struct BenchWindow : public juce::DocumentWindow
{
    explicit BenchWindow (const juce::String& title)
        : juce::DocumentWindow (title, juce::Colours::black, juce::DocumentWindow::allButtons, true)
    {
        setUsingNativeTitleBar (false);
        setContentNonOwned (&holder, false);
        setBounds (0, 0, 1280, 900);
        setVisible (true);
    }

    ~BenchWindow() override { clearContentComponent(); }
    void closeButtonPressed() override {}

    juce::Component holder;
};

// A new private folder below TMPDIR (or /tmp) named after the benchmark; the process ends when none
// can be made.
inline std::string makePrivateHome (const std::string& name)
{
    const char* tmp = std::getenv ("TMPDIR");
    std::string folder = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/tavro-bench-" + name + "-XXXXXX";

    if (mkdtemp (folder.data()) == nullptr)
    {
        std::perror ("mkdtemp");
        std::exit (2);
    }

    return folder;
}
} // namespace bench
