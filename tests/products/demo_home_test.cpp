// The demo's seeded home read by the product manager itself: the families find their libraries in the
// family settings, the remembered states show at once, and the manager's own verification against the
// emulator's file lists gives every product the role the seeder meant (installed, outdated,
// incompatible, not installed).

#include "ProductTestSupport.h"

#include "support/Process.h"
#include "support/TestService.h"
#include "support/ProductManagerTestAccess.h"

using namespace producttest;

namespace
{
// Makes the service load the "demo" fixture. The member `service` is built from these options when
// the test object is constructed, so before SetUp runs.
tavrotest::TestService::Options demoFixture()
{
    tavrotest::TestService::Options o;
    o.fixture = "demo";
    return o;
}

class DemoHomeTest : public ManagerTest
{
protected:
    void SetUp() override
    {
        // Stops before the base set-up when the service did not start, and reports its error.
        ASSERT_TRUE (service.isValid()) << service.error();
        ManagerTest::SetUp();

        // Clears the library root and the three plug-in folders, so only what the seeder writes is
        // there. Leftovers from an earlier run would shift the roles checked below.
        for (auto folder : { home().getChildFile ("Tavro"), Tavro::platform::vst2Folder(), Tavro::platform::vst3Folder(),
                             Tavro::platform::aaxFolder() })
            folder.deleteRecursively();

        // The seeder is a Node script, found on PATH through /usr/bin/env. Its stderr is dropped,
        // and a non-zero exit fails the set-up with the captured output.
        const auto seeder = juce::File (TAVRO_SOURCE_DIR).getChildFile ("tools/content-service/seed-demo-home.js");
        tavrotest::Redirections io;
        io.stderrToNull = true;
        const auto run = tavrotest::runProcess ({ "/usr/bin/env", "node", seeder.getFullPathName().toStdString(), "--home",
                                                  home().getFullPathName().toStdString() },
                                                tavrotest::currentEnvironment(), io);
        ASSERT_TRUE (run.started);
        ASSERT_EQ (run.status, 0) << run.output;
    }

    void TearDown() override
    {
        ManagerTest::TearDown();
        // Deleted after the base teardown, so the next test gets a fresh logging instance.
        Tavro::Logging::deleteInstance();
    }

    juce::String sessionBaseUrl() const override { return service.baseUrl(); }

    // Sends a GET through the signed-in session and pumps the message loop until its callback
    // runs. A failed answer or a timeout is only a non-fatal expectation failure, and the body
    // comes back empty if nothing arrived.
    juce::String fetch (const juce::String& path)
    {
        bool done = false;
        juce::String body;
        session->serverGet (service.baseUrl() + path, [&] (Tavro::DownloadManager::DownloadResult r)
        {
            EXPECT_TRUE (r.ok) << path << ": " << r.error;
            body = r.data.toString();
            done = true;
        });
        EXPECT_TRUE (pumpUntil ([&] { return done; })) << path;
        return body;
    }

    // The product's file list as the details request leaves it in the cache, applied.
    void applyFileList (int id)
    {
        // The cache path follows the product id, so 240100 gives "cache/products/240100.json". It
        // is filled with the service's windows list for that id.
        const auto cache = juce::File (dataFolder.get()).getChildFile ("cache/products/" + juce::String (id) + ".json");
        cache.getParentDirectory().createDirectory();
        ASSERT_TRUE (cache.replaceWithText (fetch ("/products/list/windows/" + juce::String (id) + ".json")));
        // Cleared first so that the wait below matches only this load's "fileListUpdated" call,
        // not an earlier one for the same id.
        recorder.calls.clear();
        manager->loadCachedFileList (manager->getProduct (id));
        ASSERT_TRUE (pumpUntil ([&] { return recorder.calls.contains ("fileListUpdated " + juce::String (id)); })) << id;
    }

    tavrotest::TestService service { demoFixture() };
};
} // namespace

TEST_F (DemoHomeTest, SeededProductsVerifyInTheirRoles)
{
    auto& pm = makeManager();
    // Auto-update is off, so nothing starts a download while the products are verified below.
    pm.setAutoUpdate (false);
    ASSERT_TRUE (signInTo (service));
    recorder.calls.clear();
    pm.refreshProducts();
    ASSERT_TRUE (pumpUntil ([&] { return recorder.calls.contains ("productsUpdated"); })) << "no catalogue";

    for (const auto* family : { "VINTREL", "TORVANE", "KESTRA", "ORBIL" })
    {
        EXPECT_EQ (pm.getContentFolder (family), home().getChildFile ("Tavro").getChildFile (juce::String (family) + " library").getFullPathName())
            << family;
        EXPECT_TRUE (testAccess (pm).folders().getDeepVerified (family)) << family << ": no first run due";
    }

    // The seeded roles. Every id not listed here must come out not installed.
    const std::map<int, int> roles { { 240100, product::installed }, { 240101, product::installed },
                                     { 240104, product::outdated },  { 227757, product::outdated },
                                     { 240115, product::incompatible } };

    // What the first paint shows, before any check ran.
    for (const auto& [id, status] : roles)
        EXPECT_EQ (pm.getProduct (id).status, status) << id << " remembered";

    const auto ids = pm.getProductIds();
    // At least twenty products, so the loop also proves the unseeded ones come out not installed.
    ASSERT_GE (ids.size(), 20u);

    for (const auto id : ids)
    {
        applyFileList (id);
        pm.verifyProduct (id, true, false);
        // The verification runs on the general pool. Waiting for it to empty and then draining
        // posted calls makes the status final before it is read.
        ASSERT_TRUE (pumpUntil ([&] { return testAccess (pm).jobs().general.getNumJobs() == 0; }));
        ASSERT_TRUE (drainPostedCalls());

        const auto it = roles.find (id);
        // For example, 240104 must read outdated, while an id missing from the map, such as
        // 240102, must read notInstalled.
        EXPECT_EQ (pm.getProduct (id).status, it != roles.end() ? it->second : (int) product::notInstalled) << id;
    }

    // An installed product is complete; an outdated one is partly complete, strictly between 0 and
    // 1.
    EXPECT_DOUBLE_EQ (pm.getProduct (240100).completion, 1.0);
    EXPECT_GT (pm.getProduct (240104).completion, 0.0);
    EXPECT_LT (pm.getProduct (240104).completion, 1.0);

    // The installed pair: the parent is installed, so the other one is required and stays.
    EXPECT_TRUE (pm.canUninstall (240100));
    EXPECT_FALSE (pm.canUninstall (240101));
}
