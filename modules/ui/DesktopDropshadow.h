#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <ui/ImageEffects.h>

namespace Tavro
{
/** A soft shadow behind another component (a popup menu's window), in its parent or in a window of its
    own. It follows the target's bounds, stacking and visibility and deletes itself with the target:
    create it with new and keep no pointer. A desktop shadow needs a compositor to be see-through;
    without one it stays hidden rather than showing an opaque box. */
class DesktopDropshadow : public juce::Component,
                          private juce::ComponentListener
{
public:
    explicit DesktopDropshadow (juce::Component& target);
    ~DesktopDropshadow() override;

    static constexpr int margin = 11;       // beyond the target on every side
    static constexpr int shapeInset = 10;   // of the shadow's shape from its own edges
    static constexpr int blurRadius = 10;

    /** The shadow's bounds for a target's bounds. */
    static juce::Rectangle<int> boundsFor (juce::Rectangle<int> targetBounds) { return targetBounds.expanded (margin); }

    /** Whether the shadow can show at all where it lives. */
    bool canShow() const noexcept { return showable; }

    void paint (juce::Graphics&) override;

private:
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void componentBroughtToFront (juce::Component&) override;
    void componentVisibilityChanged (juce::Component&) override;
    void componentBeingDeleted (juce::Component&) override;

    void placeBehindTarget();

    juce::Component& target;
    bool showable = true;
    BlurredShapeCache shadow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DesktopDropshadow)
};

} // namespace Tavro
