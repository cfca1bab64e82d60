// The scrolling viewport's giving back of wheel handling: every listed slider and combo box that still
// exists takes the wheel again, deleted ones are skipped, and the lists and the timer end.
#include "modal_support.h"

#include <ui/ViewportEx.h>

using namespace uitest;

namespace
{
// A wheel turn over the component, as the mouse delivers it.
void turnWheel (juce::Component& c, float deltaY)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::MouseEvent event (source, c.getLocalBounds().getCentre().toFloat(), {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                  &c, &c, juce::Time::getCurrentTime(), c.getLocalBounds().getCentre().toFloat(),
                                  juce::Time::getCurrentTime(), 0, false);
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = deltaY;
    c.mouseWheelMove (event, wheel);
}
} // namespace

TEST (ViewportEx, TheTimerGivesTheWheelBackToTheControlsThatStillExist)
{
    Tavro::ViewportEx viewport;
    juce::Component content;
    viewport.setViewedComponent (&content, false);

    juce::Slider kept, other;
    auto gone = std::make_unique<juce::Slider>();
    juce::ComboBox box;
    auto goneBox = std::make_unique<juce::ComboBox>();
    box.addItemList ({ "one", "two", "three" }, 1);
    box.setSelectedId (2, juce::dontSendNotification);

    for (auto* s : { &kept, &other, gone.get() })
    {
        s->setScrollWheelEnabled (false);
        viewport.sliders.emplace_back (s);
    }
    box.setScrollWheelEnabled (false);
    goneBox->setScrollWheelEnabled (false);
    viewport.comboBoxes.emplace_back (&box);
    viewport.comboBoxes.emplace_back (goneBox.get());

    turnWheel (box, -1.0f);
    ASSERT_EQ (box.getSelectedId(), 2) << "switched off, the wheel leaves the selection alone";

    gone.reset();
    goneBox.reset();

    viewport.startTimer (20);
    ASSERT_TRUE (pumpUntil ([&] { return viewport.sliders.empty() && viewport.comboBoxes.empty(); }));
    EXPECT_FALSE (viewport.isTimerRunning());
    EXPECT_TRUE (kept.isScrollWheelEnabled());
    EXPECT_TRUE (other.isScrollWheelEnabled());

    turnWheel (box, -1.0f);
    EXPECT_NE (box.getSelectedId(), 2) << "the combo box takes the wheel again";

    // Called again with nothing listed: nothing happens.
    viewport.restoreWheelHandling();
    EXPECT_TRUE (viewport.sliders.empty());
    viewport.setViewedComponent (nullptr, false);
}
