/*
 * Keeps a blurred black rounded rectangle behind a target component, either as a sibling in the
 * target's parent or, for a top-level target, as a click-through, always-on-top desktop window.
 * Listener callbacks keep its bounds, stacking order and visibility matched to the target, and a
 * callback deletes it together with the target.
 */
#include <ui/DesktopDropshadow.h>

#include <ui/LookAndFeel.h>

namespace Tavro
{
DesktopDropshadow::DesktopDropshadow (juce::Component& targetComponent) : target (targetComponent)
{
    // Borrows the target's look and feel because paint draws only under Tavro::LookAndFeel; the
    // destructor resets it to null.
    setLookAndFeel (&target.getLookAndFeel());
    setInterceptsMouseClicks (false, false);

    if (auto* parent = target.getParentComponent())
    {
        parent->addChildComponent (this);
    }
    else if (juce::Desktop::canUseSemiTransparentWindows())
    {
        setOpaque (false);
        addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresMouseClicks
                      | juce::ComponentPeer::windowIgnoresKeyPresses);
        setAlwaysOnTop (true);
        // Scales the window by the target's desktop scale factor, so the shadow's pixels line up
        // with the target's.
        setTransform (juce::AffineTransform::scale (target.getDesktopScaleFactor()));
    }
    else
    {
        // An opaque window would show its margins black: without a compositor there is no shadow.
        showable = false;
    }

    target.addComponentListener (this);
    // With a margin of 11 and an inset of 10, the shape reaches 1 px beyond the target on each
    // side, and the blur of radius 10 spreads into the remaining 10 px.
    setBounds (boundsFor (target.getBounds()));
    placeBehindTarget();
    setVisible (showable && target.isVisible());
}

DesktopDropshadow::~DesktopDropshadow()
{
    target.removeComponentListener (this);
    setLookAndFeel (nullptr);
}

void DesktopDropshadow::paint (juce::Graphics& g)
{
    if (dynamic_cast<LookAndFeel*> (&getLookAndFeel()) == nullptr)
        return;

    const auto w = getWidth(), h = getHeight();

    BlurredShape shape;
    shape.width = w;
    shape.height = h;
    shape.shape = { (float) shapeInset, (float) shapeInset, (float) juce::jmax (0, w - 2 * shapeInset),
                    (float) juce::jmax (0, h - 2 * shapeInset) };
    shape.cornerSize = 4.0f;
    shape.colour = juce::Colours::black.withAlpha (0.5f);
    shape.radius = blurRadius;

    g.drawImageAt (shadow.get (shape), 0, 0);
}

void DesktopDropshadow::componentMovedOrResized (juce::Component&, bool, bool)
{
    setBounds (boundsFor (target.getBounds()));
}

void DesktopDropshadow::componentBroughtToFront (juce::Component&)
{
    placeBehindTarget();
}

void DesktopDropshadow::componentVisibilityChanged (juce::Component&)
{
    setVisible (showable && target.isVisible());

    if (isVisible())
        placeBehindTarget();
}

void DesktopDropshadow::componentBeingDeleted (juce::Component&)
{
    // The shadow has no owner, so it deletes itself here; the destructor unregisters the listener,
    // and nothing may touch members after this line.
    delete this;
}

void DesktopDropshadow::placeBehindTarget()
{
    // toBehind only orders siblings, so the shadow restacks only when it and the target share a
    // parent or are both desktop windows.
    if (getParentComponent() != nullptr && getParentComponent() == target.getParentComponent())
        toBehind (&target);
    else if (isOnDesktop() && target.isOnDesktop())
        toBehind (&target);
}

} // namespace Tavro
