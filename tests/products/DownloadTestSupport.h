#pragma once

// Shared by the download tests: a signed-in manager against an emulator tenant, with the catalogue
// loaded, toasts recorded, and ways to read what landed on disk.

#include "ProductTestSupport.h"

#include <core/JsonParse.h>
#include <core/Utilities.h>

#include <core/DiskNames.h>

#include "support/ByteNames.h"
#include "support/TestService.h"
#include "support/ProductManagerTestAccess.h"

#include <map>
#include <ostream>

namespace juce
{
// A failed comparison of lists names their entries, not their bytes.
inline void PrintTo (const StringArray& list, std::ostream* out)
{
    *out << (list.isEmpty() ? juce::String ("{}") : "{ \"" + list.joinIntoString ("\", \"") + "\" }");
}
} // namespace juce

namespace producttest
{
// The default fixture, with the first expansion requiring the factory library, so that an expansion
// with a requirement can be queued.
inline juce::var downloadsFixture (const char* name = "default.json")
{
    auto fixture = juce::JSON::parse (juce::File (TAVRO_SOURCE_DIR).getChildFile ("tools/content-service/fixtures").getChildFile (name));

    for (auto& family : *fixture["families"].getArray())
        for (auto& product : *family["products"].getArray())
            if ((int) product["id"] == 240101)
                product.getDynamicObject()->setProperty ("requirements", juce::Array<juce::var> { 240100 });

    return fixture;
}

inline tavrotest::TestService::Options serviceOptions (juce::var fixture)
{
    tavrotest::TestService::Options options;
    options.inlineFixture = std::move (fixture);
    return options;
}

inline uint32_t crcOfFile (const juce::File& file)
{
    juce::FileInputStream in (file);
    uint32_t crc = 0;
    char buffer[65536];

    for (;;)
    {
        const auto n = in.read (buffer, (int) sizeof (buffer));

        if (n <= 0)
            break;

        crc = crc32cExtend (crc, buffer, (size_t) n);
    }

    return crc;
}

// Hidden temporaries of the atomic writer below the folder, their paths shown. Walked by bytes: names
// that are not UTF-8 may lie beside them.
inline juce::StringArray temporariesBelow (const juce::File& folder)
{
    juce::StringArray found;
    const auto root = folder.getFullPathName().toStdString();

    const auto noContent = [] (const std::string&, const struct stat&) { return std::string(); };

    for (const auto& [relative, kind] : tavrotest::byteTree (root, noContent))
    {
        const auto slash = relative.rfind ('/');
        const auto name = slash == std::string::npos ? relative : relative.substr (slash + 1);

        if (kind.rfind ("f:", 0) == 0 && name.rfind (".~", 0) == 0)
            found.add (Tavro::names::shown (root + "/" + relative));
    }

    return found;
}

struct Toast
{
    juce::String appName, title, text;
};

class DownloadServiceTest : public ManagerTest
{
protected:
    explicit DownloadServiceTest (juce::var fixture = downloadsFixture())
        : service (serviceOptions (std::move (fixture)))
    {
    }

    void SetUp() override
    {
        ASSERT_TRUE (service.isValid()) << service.error();
        ManagerTest::SetUp();
        auto& pm = makeManager();
        pm.setUserFolder (home().getChildFile ("User"), false);
        testAccess (pm).hooks().presentToast = [this] (const juce::String& a, const juce::String& t, const juce::String& x) { toasts.push_back ({ a, t, x }); };
        testAccess (pm).hooks().installerHandedOn = [this] (const juce::String& path, int id) { handedOn.emplace_back (path, id); };
        pm.addActionListener (&actionRecorder);
        ASSERT_TRUE (signInTo (service));
        refreshAndWait();
        library = driveD.getChildFile ("Tavro/VINTREL library");
    }

    void TearDown() override
    {
        if (manager != nullptr)
        {
            manager->cancelAll (false);
            pumpUntil ([&] { return testAccess (*manager).jobs().download.getNumJobs() == 0; }, 10000);
        }

        ManagerTest::TearDown();
    }

    juce::String sessionBaseUrl() const override { return service.baseUrl(); }

    void refreshAndWait()
    {
        recorder.calls.clear();
        manager->refreshProducts();
        ASSERT_TRUE (pumpUntil ([&] { return recorder.calls.contains ("productsUpdated"); })) << "no catalogue";
    }

    void setNotInstalled (std::initializer_list<int> ids)
    {
        for (auto id : ids)
            manager->getProduct (id).status = product::notInstalled;
    }

    // Until every queued download has reported its end and its batch has ended.
    bool waitUntilIdle (int timeoutMs = 60000)
    {
        return tavrotest::pumpUntilSettled ([&] { return manager->getQueueSize() == 0 && testAccess (*manager).jobs().download.getNumJobs() == 0; },
                                            timeoutMs);
    }

    juce::var fixtureProduct (int id) const
    {
        const auto fixture = service.fixture();
        const auto products = fixture["products"];

        for (const auto& p : *products.getArray())
            if ((int) p["id"] == id)
                return p;

        return {};
    }

    // The fixture's files of the product with their full paths here (installers: in the private
    // temporary folder).
    struct ExpectedFile
    {
        juce::File file;
        uint32_t crc = 0;
        juce::int64 size = 0;
        bool installer = false;
    };

    std::vector<ExpectedFile> expectedFiles (int id) const
    {
        std::vector<ExpectedFile> files;
        const auto product = fixtureProduct (id);
        const auto list = product["files"];

        for (const auto& f : *list.getArray())
        {
            ExpectedFile e;
            e.installer = (bool) f["installer"];
            const auto expanded = testAccess (*manager).folders().expandPath (f["name"].toString());
            e.file = e.installer ? Tavro::platform::temporaryFolder().getChildFile (juce::File (expanded).getFileName()) : juce::File (expanded);
            e.crc = (uint32_t) (juce::int64) f["crc32c"];
            e.size = (juce::int64) f["size"];
            files.push_back (e);
        }

        return files;
    }

    // Every file either has its listed CRC or is absent; never a wrong one.
    void expectEveryFileRightOrAbsent (int id)
    {
        for (const auto& e : expectedFiles (id))
        {
            if (e.file.exists())
            {
                EXPECT_EQ (crcOfFile (e.file), e.crc) << e.file.getFullPathName();
            }
        }
    }

    int countAll (int id) const
    {
        int n = 0;

        for (const auto& e : expectedFiles (id))
            n += e.file.existsAsFile() ? 1 : 0;

        return n;
    }

    juce::StringArray actions;
    struct ActionRecorder : public juce::ActionListener
    {
        explicit ActionRecorder (juce::StringArray& a) : list (a) {}
        void actionListenerCallback (const juce::String& message) override { list.add (message); }
        juce::StringArray& list;
    } actionRecorder { actions };

    tavrotest::TestService service;
    std::vector<Toast> toasts;
    std::vector<std::pair<juce::String, int>> handedOn;
    juce::File library;
};
} // namespace producttest
