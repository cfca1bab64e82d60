/*
 * Turns one product object of the catalogue answer into an Instance, field by field, and supplies
 * the conversions those fields need: a clamped leading integer, a colour built from hex digits,
 * and a check that the answer's root has the expected shape. A missing key gives empty text, id 0
 * or a default value rather than an error.
 */
#include "CatalogueParser.h"
#include "DecimalPrefix.h"

#include <core/DiskNames.h>

#include <limits>

namespace product
{
int readLeadingInt (const juce::String& text)
{
    // The cap sits one past int's maximum, so "-2147483648" can be read as magnitude 2147483648
    // and negated to int's minimum; jlimit then clamps anything beyond int.
    constexpr auto cap = (uint64_t) std::numeric_limits<int>::max() + 1;
    const auto number = readDecimalPrefix (text, cap);
    const auto value = number.negative ? -(juce::int64) number.magnitude : (juce::int64) number.magnitude;

    return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                               (juce::int64) std::numeric_limits<int>::max(), value);
}

juce::Colour parsePrimaryColor (const juce::String& text)
{
    uint32_t argb = 0;

    // Non-hex characters are skipped, so "#FF8000" reads as 0xFF8000. Each digit shifts the value
    // left by four bits, so only the last eight digits survive in 32 bits.
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto digit = juce::CharacterFunctions::getHexDigitValue (p.getAndAdvance());

        if (digit >= 0)
            argb = (argb << 4) | (uint32_t) digit;
    }

    // Empty text, text without hex digits and all-zero digits all land here.
    if (argb == 0)
        return juce::Colour ((juce::uint8) 80, (juce::uint8) 82, (juce::uint8) 84);

    // "FF8000" has alpha 0 as ARGB; forcing alpha to 255 keeps it visible.
    return juce::Colour (argb).withAlpha ((juce::uint8) 255);
}

const juce::Array<juce::var>* asArray (const juce::var& value)
{
    return value.getArray();
}

bool isCatalogue (const juce::var& root)
{
    if (root.getDynamicObject() == nullptr || ! root["families"].isArray())
        return false;

    // A missing key reads as void, which is neither an object nor an array, so the answer is
    // refused.
    for (const auto* map : { "familyNames", "categories", "data" })
        if (! (root[map].getDynamicObject() != nullptr || root[map].isArray()))
            return false;

    return true;
}

namespace
{
std::string textOf (const juce::var& object, const char* key)
{
    return object[key].toString().toStdString();
}

std::vector<int> idsOf (const juce::var& value)
{
    std::vector<int> ids;

    if (auto* array = asArray (value))
        for (const auto& element : *array)
            ids.push_back ((int) element);

    return ids;
}
} // namespace

Instance parseProductObject (const juce::var& object)
{
    Instance record;
    auto& info = record.info;
    auto* dynamic = object.getDynamicObject();
    // Presence is checked, not value, so a "VERSION" that is present but empty stays empty, while
    // an absent one gives "0.0.0".
    const auto has = [dynamic] (const char* key) { return dynamic != nullptr && dynamic->hasProperty (key); };

    info.id = readLeadingInt (object["PRODUCT_ID"].toString());
    info.family = textOf (object, "FAMILY");
    info.category = textOf (object, "CATEGORY");
    // Exact, case-sensitive match.
    info.inDevelopment = object["STATUS"].toString() == "IN DEVELOPMENT";
    // Names and descriptions are shown and logged: escaped here, once. Identifiers, versions and
    // addresses stay as they came, checked where they are used.
    info.displayName = Tavro::names::shownText (object["DISPLAY_NAME"].toString().replaceCharacter ('_', (juce::juce_wchar) 0xa0));
    info.version = has ("VERSION") ? textOf (object, "VERSION") : std::string ("0.0.0");
    info.free = has ("FREE") && (bool) object["FREE"];
    info.logo = textOf (object, "LOGO");
    info.primaryColor = parsePrimaryColor (object["PRIMARY_COLOR"].toString());
    info.minWin = textOf (object, "MIN_WIN");
    info.requirements = idsOf (object["PELLAR_REQUIREMENTS"]);
    info.parents = idsOf (object["PELLAR_PARENTS"]);
    info.pellarLogo = textOf (object, "PELLAR_LOGO");
    info.pellarScreenshot = textOf (object, "PELLAR_SCREENSHOT");
    info.pellarDescription = Tavro::names::shownText (object["PELLAR_DESCRIPTION"].toString(), Tavro::names::Keep::lineBreaks).toStdString();
    info.lastModification = textOf (object, "LAST_MODIFICATION");
    info.releaseDate = textOf (object, "RELEASEDATE");
    info.paymentDate = textOf (object, "PAYMENT_DATE");

    // An empty payment date, or one whose year is "0000", takes the release date, which the
    // recent-purchase filter then reads.
    if (info.paymentDate.empty() || info.paymentDate.rfind ("0000-", 0) == 0)
        info.paymentDate = info.releaseDate;

    return record;
}
} // namespace product
