// The product card as a component: what a click does by state (activity 4 ignores clicks), the pill and
// the ring as painted, an icon only once the service has it, a long name cut with its tooltip, the busy
// fade following state changes delivered through the page, and unknown ids shown as UNKNOWN without
// touching the manager's shared default record or logging.
#include "app_support.h"
#include "view_fakes.h"

#include "products/ProductTestSupport.h"

#include <app/views/GUI_ProductCard.h>

#include <map>
#include <tuple>

#include "support/ProductManagerTestAccess.h"

namespace
{
using viewtest::RecordingActions;

struct TestCard : GUI_ProductCard
{
    using GUI_ProductCard::GUI_ProductCard;
    using GUI_ProductCard::clicked;
};

class ProductCardTest : public producttest::ManagerTest
{
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        makeManager();
        cache = producttest::home().getChildFile ("card-icons");
        cache.createDirectory();
        GUI_IconLoader::Sources sources;
        sources.cacheFile = [this] (const std::string& address) { return cache.getChildFile (juce::String (address)); };
        loader = std::make_unique<GUI_IconLoader> (*manager, sources);
        events = std::make_unique<PageEvents> (*manager);
    }

    void TearDown() override
    {
        events.reset();
        loader.reset();
        tavrotest::drainPostedCalls();
        ManagerTest::TearDown();
        Tavro::Logging::deleteInstance();
    }

    product::Instance& add (int id, int status, int activity = 0, const juce::String& name = "Deep House Vol 2")
    {
        product::Instance record;
        record.info.id = id;
        record.info.family = "VINTREL";
        record.info.category = "exp";
        record.info.displayName = name;
        record.info.logo = "icon" + std::to_string (id) + ".png";
        record.info.paymentDate = "2020-01-01";
        auto& added = testAccess (*manager).addProduct (std::move (record));
        added.status = status;
        added.activity = activity;
        return added;
    }

    std::unique_ptr<TestCard> makeCard (int id)
    {
        auto card = std::make_unique<TestCard> (*manager, actions, *loader, *events);
        card->setProduct (id, false, true);
        return card;
    }

    static juce::Image snapshot (juce::Component& c)
    {
        return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    }

    juce::File cache;
    std::unique_ptr<GUI_IconLoader> loader;
    std::unique_ptr<PageEvents> events;
    RecordingActions actions;
};
} // namespace

TEST_F (ProductCardTest, ClicksByState)
{
    struct Case { int status, activity; const char* call; };
    const Case cases[] = {
        { 2, 0, "download 1" }, { 4, 0, "download 1" }, { 3, 0, "" }, { 5, 0, "" }, { 0, 0, "" }, { 1, 0, "" },
        { 2, 1, "cancel 1" }, { 2, 2, "cancel 1" }, { 3, 3, "cancel 1" },
        { 3, 4, "" },      // uninstalling: a click must not reset the activity mid-way
    };

    auto& record = add (1, 2);
    auto card = makeCard (1);

    for (const auto& c : cases)
    {
        actions.calls.clear();
        record.status = c.status;
        record.activity = c.activity;
        card->clicked (juce::ModifierKeys());
        EXPECT_EQ (actions.calls.joinIntoString (","), c.call) << c.status << "/" << c.activity;
    }

    // An unknown id does nothing.
    actions.calls.clear();
    card->setProduct (999, false, true);
    card->clicked (juce::ModifierKeys());
    EXPECT_TRUE (actions.calls.isEmpty());
}

TEST_F (ProductCardTest, PillRingAndIconAsPainted)
{
    add (1, 2);
    add (2, 3);
    auto& busy = add (3, 4, 2);
    busy.completion = 0.5;
    busy.fileProgress = 0.0;       // a product of a few large files: the ring still shows bytes

    const juce::Colour green (0xff01e789);
    const juce::Rectangle<int> pill (8, 106, 121, 23), ring (39, 28, 58, 58);

    auto notInstalled = makeCard (1);
    auto image = snapshot (*notInstalled);
    EXPECT_GT (tavrotest::countPixels (image, pill, green, 40), 5);                  // DOWNLOAD in green
    EXPECT_EQ (notInstalled->getButtonText(), "Deep House Vol 2 download");

    auto installed = makeCard (2);
    image = snapshot (*installed);
    EXPECT_EQ (tavrotest::countPixels (image, pill, green, 40), 0);                  // no pill

    auto downloading = makeCard (3);
    EXPECT_FLOAT_EQ (downloading->getBusyFade(), 1.0f);
    image = snapshot (*downloading);
    EXPECT_GT (tavrotest::countPixels (image, ring.expanded (2), green, 60), 20);    // ring and "50%"
    EXPECT_EQ (downloading->getButtonText(), "Deep House Vol 2 cancel");

    // No icon until the service has one; then the tile shows it.
    juce::Image icon (juce::Image::ARGB, 64, 64, true);
    icon.clear (icon.getBounds(), juce::Colour (0xffff0000));
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream (icon, png);
    ASSERT_TRUE (cache.getChildFile ("icon2.png").replaceWithData (png.getData(), png.getDataSize()));

    const juce::Rectangle<int> iconArea (40, 40, 50, 50);
    manager->findProduct (2)->completion = 1.0;
    EXPECT_EQ (tavrotest::countPixels (snapshot (*installed), iconArea, juce::Colours::red, 60), 0);
    loader->requestImages (2);
    ASSERT_TRUE (tavrotest::pumpUntil ([&] { return loader->getImages (2) != nullptr; }));
    // Complete: the colour image.
    EXPECT_GT (tavrotest::countPixels (snapshot (*installed), iconArea, juce::Colours::red, 60), 100);
}

// A card keeps its icon as painted between repaints: whatever it shows next must follow the product it
// is bound to, the product's completion and the images the service holds now.
TEST_F (ProductCardTest, KeptIconFollowsProductCompletionAndNewImages)
{
    const auto writeIcon = [this] (const char* name, juce::Colour colour)
    {
        juce::Image icon (juce::Image::ARGB, 64, 64, true);
        icon.clear (icon.getBounds(), colour);
        juce::MemoryOutputStream png;
        juce::PNGImageFormat().writeImageToStream (icon, png);
        return cache.getChildFile (name).replaceWithData (png.getData(), png.getDataSize());
    };
    ASSERT_TRUE (writeIcon ("icon1.png", juce::Colours::red));
    ASSERT_TRUE (writeIcon ("icon2.png", juce::Colours::blue));
    ASSERT_TRUE (writeIcon ("icon1b.png", juce::Colours::lime));

    for (const int id : { 1, 2 })
    {
        add (id, 3).completion = 1.0;
        loader->requestImages (id);
    }

    ASSERT_TRUE (tavrotest::pumpUntil ([&] { return loader->getImages (1) != nullptr && loader->getImages (2) != nullptr; }));

    const juce::Rectangle<int> iconArea (40, 40, 50, 50);
    const auto shows = [&] (TestCard& card, juce::Colour colour)
    {
        return tavrotest::countPixels (snapshot (card), iconArea, colour, 60) > 100;
    };

    auto card = makeCard (1);

    // A paint that shows only part of the card draws the icon in place; a whole one keeps it: both look alike.
    const juce::Rectangle<int> part (0, 0, 137, 100);
    const auto inPlace = card->createComponentSnapshot (part, true, 1.0f);
    const auto kept = snapshot (*card);
    int worst = 0;
    for (int y = 0; y < part.getHeight(); ++y)
        for (int x = 0; x < part.getWidth(); ++x)
        {
            const auto a = inPlace.getPixelAt (x, y), b = kept.getPixelAt (x, y);
            for (const auto d : { a.getRed() - b.getRed(), a.getGreen() - b.getGreen(), a.getBlue() - b.getBlue(),
                                  a.getAlpha() - b.getAlpha() })
                worst = juce::jmax (worst, std::abs (d));
        }
    EXPECT_LE (worst, 2);

    EXPECT_TRUE (shows (*card, juce::Colours::red));
    EXPECT_TRUE (shows (*card, juce::Colours::red));      // painted again from what it kept

    card->setProduct (2, false, true);                     // rebound, as a search does
    EXPECT_TRUE (shows (*card, juce::Colours::blue));
    EXPECT_FALSE (shows (*card, juce::Colours::red));

    manager->findProduct (2)->completion = 0.0;            // not installed: the grey variant
    EXPECT_FALSE (shows (*card, juce::Colours::blue));

    // The service's images of the product change (a new catalogue named another icon) while the card
    // stays bound to it: the card shows the new ones once they are delivered.
    card->setProduct (1, false, true);
    EXPECT_TRUE (shows (*card, juce::Colours::red));
    manager->findProduct (1)->info.logo = "icon1b.png";
    loader->requestImages (1);
    ASSERT_TRUE (tavrotest::pumpUntil ([&] { return loader->getImages (1) != nullptr; }));
    EXPECT_TRUE (shows (*card, juce::Colours::lime));
    EXPECT_FALSE (shows (*card, juce::Colours::red));
}

TEST_F (ProductCardTest, GreyPillTextsReadOnTheirFaces)
{
    struct Case { int id, status, activity; const char* pill; };
    const Case cases[] = {
        { 1, 0, 0, "UNKNOWN" }, { 2, 1, 0, "NOT AVAILABLE" }, { 3, 5, 0, "NOT AVAILABLE" },
        { 999, 0, 0, "UNKNOWN" },  // an id the catalogue does not hold
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.pill + juce::String (" ") + juce::String (c.id));
        if (c.id != 999)
            add (c.id, c.status, c.activity);

        auto card = makeCard (c.id);
        ASSERT_EQ (cardmodel::pillText (cardmodel::styleFor (card->readFacts())), c.pill);
        const auto image = snapshot (*card);

        // The face is the colour covering most of the pill's inside; the text's core is the pixel that
        // stands out most from it.
        std::map<juce::uint32, int> counts;
        const juce::Rectangle<int> inside (14, 108, 109, 19);
        for (int y = inside.getY(); y < inside.getBottom(); ++y)
            for (int x = inside.getX(); x < inside.getRight(); ++x)
                ++counts[image.getPixelAt (x, y).getARGB()];

        juce::Colour face;
        int most = 0;
        for (const auto& [argb, n] : counts)
            if (n > most)
                std::tie (most, face) = std::make_pair (n, juce::Colour (argb));

        double best = 1.0;
        for (const auto& [argb, n] : counts)
            best = juce::jmax (best, cardmodel::contrastRatio (face, juce::Colour (argb)));

        EXPECT_GE (best, 4.5) << face.toDisplayString (false);
    }
}

TEST_F (ProductCardTest, LongNamesAreCutWithTheWholeNameAsTooltip)
{
    const juce::String longName = "The Extraordinarily Long Collection Of Analogue Drum Machines And Vintage Synthesizer Sounds";
    add (1, 2, 0, longName);
    add (2, 2, 0, "Short");

    auto card = makeCard (1);
    EXPECT_EQ (card->getFittedName().lines.size(), 3);
    EXPECT_TRUE (card->getFittedName().truncated);
    EXPECT_EQ (card->getTooltip(), longName);

    card->setProduct (2, false, true);
    EXPECT_FALSE (card->getFittedName().truncated);
    EXPECT_TRUE (card->getTooltip().isEmpty());

    // In list mode the row keeps the lines that fit its height.
    card->setProduct (1, false, false);
    card->setSize (300, 40);
    EXPECT_EQ (card->getFittedName().lines.size(), 2);
    EXPECT_EQ (card->getTooltip(), longName);

    // A row draws its name inside its own height and no pill (the button text still names the action).
    const auto image = snapshot (*card);
    EXPECT_GT (tavrotest::countPixels (image, { 44, 0, 256, 40 }, juce::Colour (0xff94aac2), 60), 20);
    EXPECT_EQ (tavrotest::countPixels (image, image.getBounds(), juce::Colour (0xff01e789), 40), 0);
    EXPECT_EQ (card->getButtonText(), longName + " download");
}

// While its check waits on a drive that does not answer, the card says which in words (for screen
// readers and over its tile), and goes back to its percentage once the drive answers.
TEST_F (ProductCardTest, AWaitOnADriveThatDoesNotAnswerIsSaidInWords)
{
    auto& record = add (1, 2, 3);
    record.verifyProgress = 0.25;
    auto card = makeCard (1);
    EXPECT_EQ (card->getDescription(), "25%");
    const auto plain = snapshot (*card);

    record.setWaitingOn ("/mnt/share/Vintrel library/Samples");
    testAccess (*manager).sendProgressUpdate (1);
    ASSERT_TRUE (tavrotest::pumpUntil ([&] { return card->getDescription() != "25%"; }));
    EXPECT_EQ (card->getDescription(), "The drive of /mnt/share/Vintrel library/Samples is not answering.");
    const auto said = snapshot (*card);
    int changed = 0;

    for (int y = 0; y < card->getWidth(); ++y)
        for (int x = 0; x < card->getWidth(); ++x)
            changed += said.getPixelAt (x, y) != plain.getPixelAt (x, y) ? 1 : 0;

    EXPECT_GT (changed, 100) << "nothing drawn over the tile";

    record.setWaitingOn ({});
    testAccess (*manager).sendProgressUpdate (1);
    ASSERT_TRUE (tavrotest::pumpUntil ([&] { return card->getDescription() == "25%"; }));
}

TEST_F (ProductCardTest, BusyFadeFollowsStateChangesThroughThePage)
{
    auto& record = add (1, 2);
    auto card = makeCard (1);
    EXPECT_FLOAT_EQ (card->getBusyFade(), 0.0f);

    record.activity = 4;        // uninstalling counts as busy
    testAccess (*manager).sendStateUpdate (1);
    ASSERT_TRUE (tavrotest::pumpUntil ([&] { return card->getBusyFade() == 1.0f; }));

    record.activity = 0;
    testAccess (*manager).sendStateUpdate (2);          // another product: nothing changes
    // Once the notification has arrived and every timer as quick as the fade's has had its turn, a fade
    // it had started would have taken a step.
    ASSERT_TRUE (tavrotest::drainPostedCalls());
    ASSERT_TRUE (tavrotest::pumpUntilTimersHaveFired (100));
    EXPECT_FLOAT_EQ (card->getBusyFade(), 1.0f);

    testAccess (*manager).sendStateUpdate (1);
    ASSERT_TRUE (tavrotest::pumpUntil ([&] { return card->getBusyFade() == 0.0f; }));
}

TEST_F (ProductCardTest, UnknownIdsShowUnknownWithoutTouchingTheSharedRecord)
{
    producttest::LogMark mark;
    auto card = makeCard (999);
    const auto facts = card->readFacts();
    EXPECT_FALSE (facts.known);

    const auto image = snapshot (*card);
    EXPECT_GT (tavrotest::countPixels (image, { 8, 106, 121, 23 }, cardmodel::pillInk (cardmodel::statusStyle (0)), 30), 5);   // UNKNOWN
    EXPECT_EQ (card->getButtonText(), " unknown");

    for (const auto& line : mark.linesSince())
        EXPECT_FALSE (line.contains ("Unknown product id")) << line;

    // The manager's default record stays untouched.
    EXPECT_FALSE (manager->getProduct (999).iconRequested.load());
}
