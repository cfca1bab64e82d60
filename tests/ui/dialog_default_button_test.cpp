// The dialog's default button: the one Return presses and the look-and-feel draws as default, chosen by
// index so that a question whose last button destroys something can default to its safe one.
#include "modal_support.h"

#include <ui/LookAndFeel.h>
#include <ui/ModalDialog.h>

using namespace uitest;

namespace
{
// Holds a ScopedDisplayLock for the fixture's whole life and gives each test a fresh window using
// the look-and-feel; TearDown hides the dialog and drops the look-and-feel before the window is
// destroyed.
struct DefaultButtonFixture : public ::testing::Test
{
    ScopedDisplayLock displayLock;

    void SetUp() override
    {
        window = std::make_unique<TestWindow> (1113, 700);
        window->setLookAndFeel (&laf);
    }

    void TearDown() override
    {
        dialog.hide();
        window->setLookAndFeel (nullptr);
        window.reset();
    }

    Tavro::LookAndFeel laf;
    std::unique_ptr<TestWindow> window;
    Tavro::ModalDialog dialog;
};
} // namespace

TEST (DefaultButton, IndexResolvesToANamedButtonOrTheLast)
{
    struct Case { int requested, count, expected; };
    // An index outside 0 to count - 1, whether negative or too large, resolves to the last button;
    // with no buttons the result is -1.
    const Case cases[] = { { -1, 2, 1 }, { 0, 2, 0 }, { 1, 2, 1 }, { 2, 2, 1 }, { 5, 3, 2 }, { -7, 1, 0 }, { 0, 0, -1 }, { -1, 0, -1 } };

    for (const auto& c : cases)
        EXPECT_EQ (Tavro::Modal::resolveDefaultButton (c.requested, c.count), c.expected) << c.requested << " of " << c.count;
}

TEST_F (DefaultButtonFixture, ReturnPressesTheDefaultButtonAndOnlyItIsDrawnAsDefault)
{
    struct Case
    {
        int defaultButton;
        int expected;
    };

    const Case cases[] = { { -1, 1 }, { 0, 0 }, { 1, 1 }, { 4, 1 } };

    for (const auto& c : cases)
    {
        // -2 marks that no callback has run yet, since no button index can be -2.
        int result = -2;
        dialog.defaultButton = c.defaultButton;
        dialog.setContent ("Uninstall", "Are you sure?", juce::StringArray ("Keep", "Uninstall"), nullptr);
        dialog.show (*window, [&] (int i) { result = i; });

        ASSERT_EQ (dialog.buttons.size(), 2u);
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ ((bool) dialog.dialogButtons[(size_t) i].getProperties()["defaultButton"], i == c.expected)
                << "default " << c.defaultButton << ", button " << i;

        // keyPressed returns true once it handles Return, but the callback runs later, so the loop
        // pumps messages until result changes; only then must the dialog be hidden.
        EXPECT_TRUE (dialog.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
        ASSERT_TRUE (pumpUntil ([&] { return result != -2; }));
        EXPECT_EQ (result, c.expected) << "default " << c.defaultButton;
        EXPECT_FALSE (dialog.isVisible());
    }
}
