// The page the benchmarks measure: the application's own GUI_ContentArea (the default; configure the
// bench build with -DTAVRO_BENCH_CONTENT_AREA=OFF for the page assembled in views_page.cpp). The search is typed
// into the page's text editor (the expansions header's search box) as a key press would.

#include "ViewsPage.h"

#include <app/views/GUI_ContentArea.h>
#include <app/views/GUI_ProductCard.h>

#include <functional>

namespace bench
{
int countCards (juce::Component& root)
{
    int count = dynamic_cast<GUI_ProductCard*> (&root) != nullptr ? 1 : 0;

    for (auto* child : root.getChildren())
        count += countCards (*child);

    return count;
}

// The page's scrolled area: of the viewports below the root (a text editor holds one too), the one
// with the tallest content.
juce::Viewport* findViewport (juce::Component& root)
{
    juce::Viewport* best = nullptr;

    std::function<void (juce::Component&)> visit = [&] (juce::Component& c)
    {
        if (auto* viewport = dynamic_cast<juce::Viewport*> (&c); viewport != nullptr && viewport->getViewedComponent() != nullptr)
            if (best == nullptr || viewport->getViewedComponent()->getHeight() > best->getViewedComponent()->getHeight())
                best = viewport;

        for (auto* child : c.getChildren())
            visit (*child);
    };

    visit (root);
    return best;
}

namespace
{
// The search box: the first editable text editor (a plug-in header's description is read-only).
juce::TextEditor* findEditor (juce::Component& root)
{
    if (auto* editor = dynamic_cast<juce::TextEditor*> (&root); editor != nullptr && ! editor->isReadOnly())
        return editor;

    for (auto* child : root.getChildren())
        if (auto* found = findEditor (*child))
            return found;

    return nullptr;
}

class AreaPage : public ViewsPage
{
public:
    AreaPage (ProductManager& m, UserActions& a, GUI_IconLoader& l, ProgressFormatter& f, const juce::String& family)
        : area (m, a, l, f, family)
    {
    }

    juce::Component& getComponent() override   { return area; }
    juce::Viewport* getViewport() override     { return findViewport (area); }
    int getNumCards() override                 { return countCards (area); }
    const char* describe() const override      { return "GUI_ContentArea"; }

    void setSearch (const juce::String& text) override
    {
        if (auto* editor = findEditor (area))
            editor->setText (text, true);   // the change message is posted, as for a key press
    }

    // As the expansions header's menu does when a filter is picked.
    bool setFilter (int filter) override
    {
        auto* header = dynamic_cast<GUI_ExpHeader*> (area.getStickyHeader());

        if (header == nullptr || header->onFilterChanged == nullptr)
            return false;

        header->filter = filter;
        header->onFilterChanged (filter, header->sort);
        return true;
    }

private:
    GUI_ContentArea area;
};
} // namespace

std::unique_ptr<ViewsPage> makeViewsPage (ProductManager& manager, UserActions& actions, GUI_IconLoader& loader,
                                          ProgressFormatter& formatter, const juce::String& family)
{
    return std::make_unique<AreaPage> (manager, actions, loader, formatter, family);
}
} // namespace bench
