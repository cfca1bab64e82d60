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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

// Runs the message loop until done() holds; false when it did not within the time-out.
inline bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    return true;
}

// A catalogue answer is finished on the message thread after the disk worker has made its library
// folders: the manager's productsUpdated is the event a page waits for, as the application's does.
struct ProductsUpdatedCounter : public ProductManager::Listener
{
    void productsUpdated() override { ++count; }
    int count = 0;
};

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

    // Counts the window's paints, the peer's own among them (its refresh timer paints what was repainted).
    void paint (juce::Graphics& g) override
    {
        ++paints;
        juce::DocumentWindow::paint (g);
    }

    juce::Component holder;
    int paints = 0;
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
