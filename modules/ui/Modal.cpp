#include <ui/Modal.h>

#include <ui/StackBlur.h>

#include <cmath>

namespace Tavro
{
namespace
{
juce::Array<Modal*> openModals;

Modal::LookAndFeelMethods* getModalLookAndFeel (juce::Component& c)
{
    return dynamic_cast<Modal::LookAndFeelMethods*> (&c.getLookAndFeel());
}

// Tab stays inside the panel: from the panel itself it goes to the panel's first (or last) focusable
// child, and the panel is the last resort, so the search never falls through to the parent's order.
struct ModalFocusTraverser : public juce::KeyboardFocusTraverser
{
    explicit ModalFocusTraverser (Modal& m) : modal (m) {}

    juce::Component* getNextComponent (juce::Component* current) override   { return step (current, true); }
    juce::Component* getPreviousComponent (juce::Component* current) override { return step (current, false); }

    juce::Component* step (juce::Component* current, bool forwards)
    {
        if (current != nullptr && modal.isParentOf (current))
        {
            auto* next = forwards ? KeyboardFocusTraverser::getNextComponent (current)
                                  : KeyboardFocusTraverser::getPreviousComponent (current);
            if (next != nullptr)
                return next;
        }

        const auto all = getAllComponents (&modal);
        if (all.empty())
            return &modal;

        return forwards ? all.front() : all.back();
    }

    Modal& modal;
};
} // namespace

juce::Rectangle<int> getModalButtonRow (juce::Rectangle<int> content, int numButtons, int firstButtonHeight,
                                        int minimumWidth)
{
    const int wanted = juce::jmax (numButtons * 177 - 11, minimumWidth);
    const int width = juce::jmin (wanted, content.getWidth());
    const int x = content.getWidth() > wanted ? content.getX() + (content.getWidth() - wanted) / 2 : content.getX();
    const int height = juce::jmax (0, juce::jmin (firstButtonHeight, content.getHeight()));
    return { x, content.getBottom() - height, juce::jmax (0, width), height };
}

int Modal::resolveDefaultButton (int requested, int count) noexcept
{
    if (count <= 0)
        return -1;

    return requested >= 0 && requested < count ? requested : count - 1;
}

//==============================================================================
Modal::ModalWrapper::ModalWrapper (Modal& ownerModal) : owner (ownerModal) {}

juce::Image Modal::ModalWrapper::getShadowImage (int panelWidth, int panelHeight)
{
    BlurredShape shape;
    shape.width = panelWidth + 4 * shadowRadius;
    shape.height = panelHeight + 4 * shadowRadius;
    if (shape.width < 3 || shape.height < 3)
        return {};

    shape.shape = { (float) (2 * shadowRadius + shadowOffset.x), (float) (2 * shadowRadius + shadowOffset.y),
                    (float) panelWidth, (float) panelHeight };
    shape.cornerSize = cornerRadius;
    shape.colour = juce::Colours::white;
    shape.radius = shadowRadius;
    shape.format = juce::Image::SingleChannel;
    return shadowCache.get (shape);
}

void Modal::ModalWrapper::paint (juce::Graphics& g)
{
    if (tint.isOpaque())
        g.fillAll (tint);
    else if (snapshot.isValid())
        g.drawImage (snapshot, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit, false);

    const auto panel = owner.getBounds();
    const auto shadow = getShadowImage (panel.getWidth(), panel.getHeight());
    if (shadow.isValid())
    {
        g.setColour (shadowColour);
        g.drawImageAt (shadow, panel.getX() - 2 * shadowRadius, panel.getY() - 2 * shadowRadius, true);
    }
}

//==============================================================================
Modal::Modal()
{
    wrapper.setOpaque (true);
    wrapper.addAndMakeVisible (this);
    setWantsKeyboardFocus (true);
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    getProperties().set ("enableFocusHighlighter", false);
}

Modal::~Modal()
{
    wrapper.removeChildComponent (this);
    openModals.removeAllInstancesOf (this);
    stopListeningToParent();
    focusOwner = nullptr;

    if (listeningToFocus)
        juce::Desktop::getInstance().removeFocusChangeListener (this);
}

const juce::Array<Modal*>& Modal::getOpenModals() noexcept
{
    return openModals;
}

void Modal::show (juce::Component& parentToShowOver)
{
    if (openModals.isEmpty())
        focusOwner = juce::Component::getCurrentlyFocusedComponent();

    wrapper.tint = juce::Colour (0x80303038);
    wrapper.blurRadius = 20;

    parent = &parentToShowOver;
    openModals.addIfNotAlreadyThere (this);

    captureBackground (parentToShowOver);

    wrapper.setBounds (parentToShowOver.getLocalBounds());
    centreInWrapper();

    parentToShowOver.addAndMakeVisible (wrapper);
    wrapper.toFront (false);

    if (listenedParent != &parentToShowOver)
    {
        stopListeningToParent();
        listenedParent = &parentToShowOver;
        listenedParent->addComponentListener (this);
    }

    if (! listeningToFocus)
    {
        juce::Desktop::getInstance().addFocusChangeListener (this);
        listeningToFocus = true;
    }

    setVisible (true);
    grabInitialFocus();
}

void Modal::hide()
{
    // Hiding a focused panel would hand the focus to whatever the parent lists first, which may be a
    // component behind another open layer; the focus is placed deliberately below instead.
    const bool hadFocus = hasKeyboardFocus (true);
    if (hadFocus)
        giveAwayKeyboardFocus();

    setVisible (false);

    if (parent != nullptr)
    {
        if (auto* previous = focusOwner.get())
            if (previous->isShowing() || previous->isOnDesktop())
                previous->grabKeyboardFocus();

        focusOwner = nullptr;
        stopListeningToParent();
        parent->removeChildComponent (&wrapper);
        parent = nullptr;
        wrapper.snapshot = {};
    }

    openModals.removeAllInstancesOf (this);

    if (listeningToFocus)
    {
        juce::Desktop::getInstance().removeFocusChangeListener (this);
        listeningToFocus = false;
    }

    // A modal still shown underneath keeps the focus inside its own layer.
    if (hadFocus && juce::Component::getCurrentlyFocusedComponent() == nullptr)
    {
        for (int i = openModals.size(); --i >= 0;)
        {
            auto* below = openModals.getUnchecked (i);
            if (below->isShowing())
            {
                below->grabKeyboardFocus();
                break;
            }
        }
    }
}

void Modal::globalFocusChanged (juce::Component* focused)
{
    // The window gives the focus back to the component that had it when the window was last active
    // (one behind the panel, when a menu was open as the panel appeared), and a click may reach one: the
    // panel on top takes it back, so keys never act behind it. A window that had no such component
    // (another window, such as a folder chooser, was active when the panel appeared) focuses itself: the
    // panel takes that too.
    if (focused == nullptr || parent == nullptr || ! isShowing() || openModals.getLast() != this)
        return;

    // The window itself counts as behind the panel too: given the focus back with no component of its
    // own to restore, it takes the focus itself, and Return would then reach nothing.
    const bool behind = parent->isParentOf (focused) || focused == parent || focused->isParentOf (parent);

    if (focused == &wrapper || wrapper.isParentOf (focused) || ! behind)
        return;

    grabInitialFocus();
}

void Modal::grabInitialFocus()
{
    grabKeyboardFocus();
}

void Modal::setBackgroundBlur (juce::Colour tint, int blurRadius)
{
    wrapper.tint = tint;
    wrapper.blurRadius = blurRadius;
}

void Modal::captureBackground (juce::Component& parentToCapture)
{
    if (wrapper.tint.isOpaque())
    {
        wrapper.snapshot = {};
        return;
    }

    juce::Array<juce::Component*> hiddenModals;
    for (auto* child : parentToCapture.getChildren())
    {
        if (child->isVisible() && dynamic_cast<Modal*> (child) != nullptr)
        {
            child->setVisible (false);
            hiddenModals.add (child);
        }
    }

    wrapper.setVisible (false);

    if (parentToCapture.getWidth() > 0 && parentToCapture.getHeight() > 0)
        wrapper.snapshot = parentToCapture.createComponentSnapshot (parentToCapture.getLocalBounds(), true, 1.0f);
    else
        wrapper.snapshot = {};

    wrapper.setVisible (true);
    for (auto* c : hiddenModals)
        c->setVisible (true);

    if (! wrapper.snapshot.isValid())
        return;

    applyStackBlur (wrapper.snapshot, wrapper.blurRadius);

    if (! wrapper.tint.isTransparent())
    {
        juce::Graphics g (wrapper.snapshot);
        g.fillAll (wrapper.tint);
    }
}

int Modal::getMinimumButtonRowWidth (int rowHeight)
{
    auto* lf = getModalLookAndFeel (*this);
    if (lf == nullptr || buttons.empty())
        return 0;

    float widest = 0.0f;
    for (size_t i = 0; i < buttons.size(); ++i)
        widest = juce::jmax (widest, lf->getModalButtonContentWidth (*buttons[i], rowHeight, getButtonIconName (i)));

    const int n = (int) buttons.size();
    return n * ((int) std::ceil (widest) + 2 * buttonPadding) + (n - 1) * buttonGap;
}

void Modal::markDefaultButton()
{
    const int defaultIndex = resolveDefaultButton (defaultButton, (int) buttons.size());

    for (size_t i = 0; i < buttons.size(); ++i)
        buttons[i]->getProperties().set ("defaultButton", (int) i == defaultIndex);
}

juce::String Modal::getButtonIconName (size_t) const
{
    return {};
}

void Modal::centreInWrapper()
{
    setCentrePosition (wrapper.getWidth() / 2, wrapper.getHeight() / 2);
}

void Modal::stopListeningToParent()
{
    if (listenedParent != nullptr)
        listenedParent->removeComponentListener (this);

    listenedParent = nullptr;
}

void Modal::paint (juce::Graphics& g)
{
    if (auto* lf = getModalLookAndFeel (*this))
        lf->drawModalBackground (g, *this, wrapper.cornerRadius);
}

bool Modal::keyPressed (const juce::KeyPress&)
{
    return true;
}

void Modal::resized()
{
    centreInWrapper();

    // The shadow reaches beyond the panel: a panel that grows or shrinks (the sign-in panel with its
    // message) leaves the old shadow's edge behind unless the whole layer is drawn again.
    wrapper.repaint();

    if (buttons.empty())
        return;

    markDefaultButton();

    const auto local = getLocalBounds();
    juce::Rectangle<int> content;
    if (uniformBorder >= 0)
        content = { local.getX() + uniformBorder, local.getY() + uniformBorder,
                    juce::jmax (0, local.getWidth() - 2 * uniformBorder),
                    juce::jmax (0, local.getHeight() - 2 * uniformBorder) };
    else
        content = { local.getX() + borders.getLeft(), local.getY() + borders.getTop(),
                    juce::jmax (0, local.getWidth() - borders.getLeftAndRight()),
                    juce::jmax (0, local.getHeight() - borders.getTopAndBottom()) };

    const int rowHeight = buttons.front()->getHeight();
    const auto row = getModalButtonRow (content, (int) buttons.size(), rowHeight, getMinimumButtonRowWidth (rowHeight));

    juce::Grid grid;
    grid.templateRows.add (juce::Grid::TrackInfo (juce::Grid::Fr (1)));
    for (auto* b : buttons)
    {
        grid.templateColumns.add (juce::Grid::TrackInfo (juce::Grid::Fr (1)));
        grid.items.add (juce::GridItem (*b));
    }
    grid.columnGap = juce::Grid::Px (buttonGap);
    grid.rowGap = juce::Grid::Px (buttonGap);
    grid.alignItems = juce::Grid::AlignItems::stretch;
    grid.justifyItems = juce::Grid::JustifyItems::stretch;
    grid.performLayout (row);
}

std::unique_ptr<juce::AccessibilityHandler> Modal::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::dialogWindow);
}

std::unique_ptr<juce::ComponentTraverser> Modal::createKeyboardFocusTraverser()
{
    return std::make_unique<ModalFocusTraverser> (*this);
}

void Modal::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    if (! wasResized || parent == nullptr)
        return;

    juce::WeakReference<juce::Component> focused (juce::Component::getCurrentlyFocusedComponent());

    wrapper.setBounds (parent->getLocalBounds());
    captureBackground (*parent);
    centreInWrapper();

    if (auto* c = focused.get())
        if (c->isShowing())
            c->grabKeyboardFocus();
}

void Modal::componentBeingDeleted (juce::Component& c)
{
    // The parent went away under a shown modal: forget it rather than keep a dangling pointer.
    if (&c == listenedParent)
    {
        listenedParent = nullptr;
        if (parent == &c)
            parent = nullptr;
        openModals.removeAllInstancesOf (this);
    }
}

} // namespace Tavro
