/*
 * Checks the parsing and writing of product records: a catalogue product object read through
 * juce::JSON into product::Instance fields, the primary colour text, the saved list of last known
 * states, and the test that tells a catalogue answer from any other JSON. Each test builds its
 * input as literal JSON text and compares every field it names, so a change in a default or a
 * fallback shows here first.
 */
#include <products/CatalogueParser.h>
#include <products/LastKnownStateFile.h>

#include <gtest/gtest.h>

namespace
{
// Fails the calling test when the text is not a JSON object, but still hands the value on, so the
// parser's handling of non-objects is exercised too.
product::Instance parse (const char* json)
{
    const auto value = juce::JSON::parse (juce::String::fromUTF8 (json));
    EXPECT_TRUE (value.isObject()) << json;
    return product::parseProductObject (value);
}

// The colour every parse in this file gives when no usable PRIMARY_COLOR is present; as ARGB with
// full alpha it is 0xff505254, the fallback value the PrimaryColour cases expect.
const juce::Colour grey ((juce::uint8) 80, (juce::uint8) 82, (juce::uint8) 84);
} // namespace

TEST (ProductRecords, FreshRecord)
{
    product::Instance record;
    EXPECT_EQ (record.status, product::unknown);
    EXPECT_EQ (record.activity, product::idle);
    EXPECT_TRUE (record.isIdle());
    EXPECT_TRUE (record.visible);
    EXPECT_EQ (record.info.id, 0);
    // A record built directly, not parsed, has a zero ARGB colour rather than the grey fallback
    // the parser supplies.
    EXPECT_EQ (record.info.primaryColor.getARGB(), 0u);
    EXPECT_TRUE (record.getFiles()->empty());
    EXPECT_TRUE (record.getUrls()->empty());

    record.activity = product::verifying;
    EXPECT_FALSE (record.isIdle());
}

TEST (ProductRecords, ProductObjectFields)
{
    const auto record = parse (R"({
        "PRODUCT_ID": "230447", "FAMILY": "VINTREL", "CATEGORY": "main", "STATUS": "IN DEVELOPMENT",
        "DISPLAY_NAME": "Deep_House_Vol_2", "VERSION": "5.4.0", "FREE": true, "LOGO": "icons/a.png",
        "PRIMARY_COLOR": "#3A7BD5", "MIN_WIN": "10.0.17763", "PELLAR_REQUIREMENTS": [240100, "240101"],
        "PELLAR_PARENTS": [240199], "PELLAR_LOGO": "l", "PELLAR_SCREENSHOT": "s", "PELLAR_DESCRIPTION": "d",
        "LAST_MODIFICATION": "2024-02-01 10:00:00", "RELEASEDATE": "2019-05-01", "PAYMENT_DATE": "2023-05-01" })");

    const auto& info = record.info;
    EXPECT_EQ (info.id, 230447);
    EXPECT_EQ (info.family, "VINTREL");
    EXPECT_EQ (info.category, "main");
    EXPECT_TRUE (info.inDevelopment);
    // Each underscore of DISPLAY_NAME comes back as U+00A0, the no-break space, so
    // "Deep_House_Vol_2" becomes four words joined by three such spaces.
    EXPECT_EQ (info.displayName, juce::String ("Deep") + juce::String::charToString (0xa0) + "House"
                                     + juce::String::charToString (0xa0) + "Vol" + juce::String::charToString (0xa0) + "2");
    EXPECT_EQ (info.version, "5.4.0");
    EXPECT_TRUE (info.free);
    EXPECT_EQ (info.logo, "icons/a.png");
    EXPECT_EQ (info.primaryColor, juce::Colour (0xff3a7bd5));
    EXPECT_EQ (info.minWin, "10.0.17763");
    EXPECT_EQ (info.requirements, (std::vector<int> { 240100, 240101 }));
    EXPECT_EQ (info.parents, (std::vector<int> { 240199 }));
    EXPECT_EQ (info.pellarLogo, "l");
    EXPECT_EQ (info.pellarScreenshot, "s");
    EXPECT_EQ (info.pellarDescription, "d");
    EXPECT_EQ (info.lastModification, "2024-02-01 10:00:00");
    EXPECT_EQ (info.releaseDate, "2019-05-01");
    EXPECT_EQ (info.paymentDate, "2023-05-01");
    EXPECT_EQ (record.status, product::unknown) << "the parser leaves the state alone";
}

TEST (ProductRecords, AbsentAndOddFields)
{
    struct Case
    {
        const char* json;
        int id;
        const char* version;
        bool inDevelopment;
        bool free;
        const char* paymentDate;
    };

    // Traced rows: "  -12x" skips leading spaces and stops at the first non-digit, giving -12;
    // "99999999999" is beyond int and clamps to 2147483647; STATUS must match "IN DEVELOPMENT"
    // case for case; a numeric FREE is true when non-zero; an empty or all-zero PAYMENT_DATE falls
    // back to RELEASEDATE.
    const Case cases[] = {
        { R"({})", 0, "0.0.0", false, false, "" },
        { R"({ "PRODUCT_ID": 230447, "VERSION": "" })", 230447, "", false, false, "" },
        { R"({ "PRODUCT_ID": "  -12x" })", -12, "0.0.0", false, false, "" },
        { R"({ "PRODUCT_ID": "abc" })", 0, "0.0.0", false, false, "" },
        { R"({ "PRODUCT_ID": "99999999999" })", 2147483647, "0.0.0", false, false, "" },
        { R"({ "STATUS": "In Development" })", 0, "0.0.0", false, false, "" },
        { R"({ "FREE": 1 })", 0, "0.0.0", false, true, "" },
        { R"({ "FREE": 0 })", 0, "0.0.0", false, false, "" },
        { R"({ "RELEASEDATE": "2022-03-10" })", 0, "0.0.0", false, false, "2022-03-10" },
        { R"({ "RELEASEDATE": "2022-03-10", "PAYMENT_DATE": "" })", 0, "0.0.0", false, false, "2022-03-10" },
        { R"({ "RELEASEDATE": "2022-03-10", "PAYMENT_DATE": "0000-00-00" })", 0, "0.0.0", false, false, "2022-03-10" },
        { R"({ "RELEASEDATE": "2022-03-10", "PAYMENT_DATE": "2023-05-01" })", 0, "0.0.0", false, false, "2023-05-01" },
    };

    for (const auto& c : cases)
    {
        const auto record = parse (c.json);
        EXPECT_EQ (record.info.id, c.id) << c.json;
        EXPECT_EQ (record.info.version, c.version) << c.json;
        EXPECT_EQ (record.info.inDevelopment, c.inDevelopment) << c.json;
        EXPECT_EQ (record.info.free, c.free) << c.json;
        EXPECT_EQ (record.info.paymentDate, c.paymentDate) << c.json;
        // None of the cases carries PRIMARY_COLOR, so each must give the grey fallback.
        EXPECT_EQ (record.info.primaryColor, grey) << c.json;
    }

    // A value that is not an object is not validated: it gives the defaults.
    EXPECT_EQ (product::parseProductObject (juce::var (42)).info.version, "0.0.0");
}

TEST (ProductRecords, PrimaryColour)
{
    struct Case
    {
        const char* text;
        juce::uint32 argb;
    };

    // Whatever alpha the text holds is replaced by ff; with ten digits only "3456789A" is read,
    // giving 0xff56789a. Empty, non-hex, a lone "#" and an all-zero value all fall back to grey.
    const Case cases[] = {
        { "#00FF00", 0xff00ff00 },
        { "80FF0000", 0xffff0000 },     // alpha replaced
        { "00112233", 0xff112233 },     // even with zero alpha digits
        { "FF3A7BD5", 0xff3a7bd5 },
        { "#3a7bd5", 0xff3a7bd5 },
        { "123456789A", 0xff56789a },   // only the last eight digits count
        { "", 0xff505254 },
        { "000000", 0xff505254 },
        { "#", 0xff505254 },
        { "zz", 0xff505254 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (product::parsePrimaryColor (c.text).getARGB(), c.argb) << c.text;
}

TEST (ProductRecords, RecordsMoveWithTheirState)
{
    auto record = parse (R"({ "PRODUCT_ID": 7, "DISPLAY_NAME": "Seven" })");
    record.status = product::outdated;
    record.completion = 0.5;
    record.totalLength = 1000;
    record.setFiles (std::make_shared<const product::FileList> (1));

    // Moving must carry the parsed info, the mutable state fields and the file list together.
    product::Instance moved (std::move (record));
    EXPECT_EQ (moved.info.id, 7);
    EXPECT_EQ (moved.info.displayName, "Seven");
    EXPECT_EQ (moved.status, product::outdated);
    EXPECT_DOUBLE_EQ (moved.completion, 0.5);
    EXPECT_EQ (moved.totalLength, 1000);
    EXPECT_EQ (moved.getFiles()->size(), 1u);
}

TEST (LastKnownStates, RoundTrip)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("presets");
    std::vector<product::RememberedProduct> products (2);
    // The aggregate order is id, status, completion, preset folder, sample folder; a default
    // juce::File stands for a folder not known.
    products[0] = { 230447, product::installed, 1.0, folder, juce::File() };
    products[1] = { 240100, product::outdated, 0.123456789012345, juce::File(), folder.getChildFile ("samples") };

    // The checks below require the written text to keep completion to within 1e-15 and to omit
    // unknown folders instead of writing them empty.
    const auto text = product::formatLastKnownStates (products);
    EXPECT_TRUE (text.containsChar ('\n')) << "multi-line JSON";
    EXPECT_FALSE (text.contains ("sampleFolder\": \"\"")) << "unknown folders are left out";

    const auto states = product::parseLastKnownStates (text);
    ASSERT_EQ (states.size(), 2u);
    EXPECT_EQ (states.at (230447).status, product::installed);
    EXPECT_DOUBLE_EQ (states.at (230447).completion, 1.0);
    EXPECT_EQ (states.at (230447).presetFolder, folder);
    EXPECT_EQ (states.at (230447).sampleFolder, juce::File());
    EXPECT_NEAR (states.at (240100).completion, 0.123456789012345, 1e-15);
    EXPECT_EQ (states.at (240100).sampleFolder, folder.getChildFile ("samples"));

    // An empty product list still writes a valid JSON array, so a later parse yields an empty map
    // instead of failing.
    EXPECT_EQ (product::formatLastKnownStates ({}).removeCharacters (" \r\n"), "[]");
}

TEST (LastKnownStates, MalformedFiles)
{
    for (const auto* text : { "", "{}", "42", "not json", "{ \"id\": 1 }" })
        EXPECT_TRUE (product::parseLastKnownStates (text).empty()) << text;

    // Later elements replace earlier ones; missing members read as 0 or no folder; a relative folder
    // text names no folder; an entry without an id is nobody's.
    const auto states = product::parseLastKnownStates (R"([ { "id": 5, "status": 3 }, { "id": 5, "status": 4, "presetFolder": "rel/x" }, { "id": 6 }, { "status": 2 } ])");
    // Four elements give two entries: the two with id 5 collapse into one and the element without
    // an id is dropped.
    ASSERT_EQ (states.size(), 2u);
    EXPECT_EQ (states.at (5).status, 4);
    EXPECT_EQ (states.at (5).presetFolder, juce::File());
    EXPECT_EQ (states.at (6).status, 0);
    EXPECT_EQ (states.at (6).completion, 0.0);
}

// The fixture is read from the source tree, so the test depends on that file staying in the
// repository.
TEST (CatalogueAnswer, OnlyACatalogueCountsAsLoaded)
{
    const auto fixture = juce::File (TAVRO_SOURCE_DIR).getChildFile ("tests/products/fixtures/catalogue_two_families.json");
    EXPECT_TRUE (product::isCatalogue (juce::JSON::parse (fixture.loadFileAsString())));

    struct Case
    {
        const char* text;
        bool catalogue;
    };

    // A catalogue needs all four keys; "families" must be an array and the other three may be an
    // object or, when empty, an array. A families object, a missing data key, or data as a string
    // each fail.
    const Case cases[] = {
        { R"({ "families": [], "familyNames": {}, "categories": {}, "data": {} })", true },
        { R"({ "families": [], "familyNames": [], "categories": [], "data": [] })", true },   // empty maps as arrays
        { R"({ "status": "error", "message": "Session expired" })", false },
        { R"({})", false },
        { R"([])", false },
        { R"("families")", false },
        { R"({ "families": {}, "familyNames": {}, "categories": {}, "data": {} })", false },
        { R"({ "families": [], "familyNames": {}, "categories": {} })", false },
        { R"({ "families": [], "familyNames": {}, "categories": {}, "data": "none" })", false },
        { R"({ "families": ["1"], "data": {}, "status": "error" })", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (product::isCatalogue (juce::JSON::parse (c.text)), c.catalogue) << c.text;

    // A default, void var is not a catalogue either.
    EXPECT_FALSE (product::isCatalogue ({}));
}
