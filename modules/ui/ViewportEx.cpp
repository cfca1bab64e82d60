/*
 * Gives listed sliders and combo boxes their wheel handling back; the destructor stops the timer
 * so no callback reaches a dying viewport.
 */
#include <ui/ViewportEx.h>

namespace Tavro
{
ViewportEx::~ViewportEx()
{
    stopTimer();
}

void ViewportEx::restoreWheelHandling()
{
    stopTimer();

    for (auto& slider : sliders)
        if (auto* s = slider.getComponent())
            s->setScrollWheelEnabled (true);

    for (auto& box : comboBoxes)
        if (auto* c = box.getComponent())
            c->setScrollWheelEnabled (true);

    sliders.clear();
    comboBoxes.clear();
}
} // namespace Tavro
