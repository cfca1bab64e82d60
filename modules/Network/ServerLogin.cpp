#include "ServerLogin.h"

#include "CurlCommon.h"

#include <core/DiskNames.h>
#include <core/JsonFile.h>
#include <core/JsonParse.h>
#include <core/Logging.h>
#include <core/StoredFile.h>
#include <core/Utilities.h>

#include <cstdint>
#include <cstring>

#include <openssl/evp.h>

#include <sys/stat.h>
#include <unistd.h>

namespace Tavro
{
namespace
{
const char* const unexpectedAnswer = "Unexpected answer from the content service";

// A member or cookie name from the service, fit for one log line.
juce::String printable (const juce::String& text)
{
    return names::shownText (text.substring (0, 200));
}

// Account files are the user's alone: 0600, never written through a link.
const StoredWrite accountFile { nullptr, true };

void makePrivateFolder (const juce::File& folder)
{
    const auto path = folder.getFullPathName().toStdString();
    struct stat st {};

    if (::stat (path.c_str(), &st) == 0 && S_ISDIR (st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        ::chmod (path.c_str(), 0700);
}

juce::String headerValue (const juce::StringPairArray& headers, const juce::String& key)
{
    for (int i = 0; i < headers.size(); ++i)
        if (headers.getAllKeys()[i].equalsIgnoreCase (key))
            return headers.getAllValues()[i];

    return {};
}

// RFC 6265: a name is a token, a value cookie-octets, optionally in double quotes. Anything else (CR
// and LF above all) would change the request's headers.
bool isCookieName (const juce::String& name)
{
    if (name.isEmpty())
        return false;

    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p <= 0x20 || *p >= 0x7f || juce::String ("()<>@,;:\\\"/[]?={}").containsChar (*p))
            return false;

    return true;
}

bool isCookieValue (const juce::String& value)
{
    const auto inner = value.length() >= 2 && value.startsWithChar ('"') && value.endsWithChar ('"')
                           ? value.substring (1, value.length() - 1) : value;

    for (auto p = inner.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p <= 0x20 || *p >= 0x7f || *p == '"' || *p == ',' || *p == ';' || *p == '\\')
            return false;

    return true;
}

// Cookies are secrets: a refusal names the cookie, never its value.
void logOversizedCookie (const juce::String& cookieName)
{
    Logging::logMessage ("Refused a cookie of more than " + juce::String (answerLimits::cookieBytes) + " bytes: " + printable (cookieName),
                         LogLevel::error);
}

void logCookiesPastCount (int refused)
{
    Logging::logMessage ("Refused " + juce::String (refused) + " cookies past the " + juce::String (answerLimits::cookies)
                             + " that one site may set",
                         LogLevel::error);
}

// RFC 6265's sizes, which bound the Cookie header of every request: a cookie's name and value within
// answerLimits::cookieBytes, the first answerLimits::cookies of them. A store that is not an object
// stays as it is.
juce::var withinCookieLimits (const juce::var& store)
{
    auto* object = store.getDynamicObject();

    if (object == nullptr)
        return store;

    auto* kept = new juce::DynamicObject();
    juce::var keptVar (kept);
    int pastCount = 0;

    for (auto& cookie : object->getProperties())
    {
        const auto cookieName = cookie.name.toString();
        const auto bytes = cookieName.getNumBytesAsUTF8() + 1 + cookie.value.getProperty ("value", {}).toString().getNumBytesAsUTF8();

        if (bytes > (size_t) answerLimits::cookieBytes)
            logOversizedCookie (cookieName);
        else if (kept->getProperties().size() >= answerLimits::cookies)
            ++pastCount;
        else
            kept->setProperty (cookie.name, cookie.value);
    }

    if (pastCount > 0)
        logCookiesPastCount (pastCount);

    return keptVar;
}

juce::String buildCookieHeader (const juce::var& store)
{
    auto* object = store.getDynamicObject();

    if (object == nullptr)
        return {};

    juce::StringArray pairs;

    for (auto& cookie : object->getProperties())
    {
        const auto cookieName = cookie.name.toString();
        const auto& value = cookie.value.getProperty ("value", {});

        // Refused whole, and never logged with its value.
        if (! isCookieName (cookieName) || ! value.isString() || ! isCookieValue (value.toString()))
        {
            Logging::logMessage ("Refused a stored cookie whose name or value a cookie cannot carry: " + printable (cookieName),
                                 LogLevel::error);
            continue;
        }

        pairs.add (cookieName + "=" + value.toString());
    }

    return pairs.isEmpty() ? juce::String() : "Cookie: " + pairs.joinIntoString ("; ");
}

} // namespace

//==============================================================================
namespace ServerLoginDetail
{
juce::String escapeFormValue (const juce::String& text)
{
    const std::string utf8 = text.toStdString();
    juce::String out;

    for (auto ch : utf8)
    {
        const auto c = (unsigned char) ch;

        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
            || c == '.' || c == '~')
            out << (char) c;
        else
            out << "%" << juce::String::toHexString ((int) c).paddedLeft ('0', 2).toUpperCase();
    }

    return out;
}

juce::String md5Hex (const void* data, size_t size)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;

    // The service compares it with its own: without a digest the avatar is simply sent again.
    if (EVP_Digest (data, size, digest, &length, EVP_md5(), nullptr) != 1)
        return {};

    return juce::String::toHexString (digest, (int) length, 0);
}

juce::StringArray splitSetCookie (const juce::String& header)
{
    // Walked as UTF-8 bytes (the separators are ASCII): indexing a juce::String counts from its start
    // each time, which a long header would make quadratic.
    const auto utf8 = header.toStdString();
    const auto length = utf8.size();
    const auto cut = [&utf8] (size_t from, size_t to) { return juce::String::fromUTF8 (utf8.data() + from, (int) (to - from)); };
    juce::StringArray cookies;
    size_t start = 0;

    for (size_t i = 0; i < length; ++i)
    {
        if (utf8[i] != ',')
            continue;

        auto nameStart = i + 1;

        while (nameStart < length && (utf8[nameStart] == ' ' || utf8[nameStart] == '\t'))
            ++nameStart;

        auto end = nameStart;

        while (end < length && utf8[end] != '=' && utf8[end] != ',' && utf8[end] != ';')
            ++end;

        if (end < length && utf8[end] == '=' && end > nameStart)
        {
            cookies.add (cut (start, i));
            start = nameStart;
            i = nameStart - 1;
        }
    }

    cookies.add (cut (start, length));
    return cookies;
}
} // namespace ServerLoginDetail

//==============================================================================
ServerLogin::ServerLogin (juce::File folderToUse, juce::String sessionName, juce::String baseUrl)
    : folder (std::move (folderToUse)),
      name (std::move (sessionName)),
      baseAddress (std::move (baseUrl)),
      downloadManager (3000, 1000)
{
    downloadManager.setMaxDownloads (10);
    downloadManager.setThreadPriority (juce::Thread::Priority::low);
    downloadManager.addListener (this);

    setCookieStore ({});
    folder.createDirectory();
    makePrivateFolder (folder);
    credentialsFile = folder.getChildFile ("credentials_" + name + ".json");
    load();
}

ServerLogin::~ServerLogin()
{
    setCookieStore ({});
    downloadManager.removeListener (this);
}

void ServerLogin::load()
{
    userName.clear();
    shownUserName.clear();
    cookiesFile = juce::File();
    avatarFile = juce::File();

    // Account files that cannot be read are kept aside and logged; the session is then signed out.
    const auto credentials = readStoredJson (credentialsFile, [] (const juce::var& json)
    {
        return json.getDynamicObject() != nullptr && json["username"].isString() ? juce::String() : juce::String ("no user name");
    }, true);

    if (! credentials.value.isVoid())
    {
        const auto& json = credentials.value;
        // The user name goes back to the service as it came; the names are only ever shown.
        const auto user = json.getProperty ("username", juce::String()).toString();
        const auto first = json.getProperty ("firstname", user).toString();
        userName = user.toStdString();
        shownUserName = names::shownText (user).toStdString();
        firstName = names::shownText (first).toStdString();
        fullName = names::shownText (json.getProperty ("fullname", first).toString()).toStdString();
        cookiesFile = folder.getChildFile ("cookies_" + name + ".json");
        avatarFile = folder.getChildFile ("avatar.png");
    }

    juce::var store;

    if (cookiesFile != juce::File())
        store = readStoredJson (cookiesFile, notAnObject, true).value;

    setCookieStore (store);
}

juce::String ServerLogin::getCookieHeader() const
{
    const juce::ScopedLock sl (headerLock);
    return cookieHeader;
}

void ServerLogin::setCookieStore (juce::var newStore)
{
    cookieStore = withinCookieLimits (newStore);
    const auto header = buildCookieHeader (cookieStore);
    const juce::ScopedLock sl (headerLock);
    cookieHeader = header;
}

int ServerLogin::loginWithCredentials (juce::String user, juce::String password, Callback callback)
{
    errorText.clear();
    juce::String body;

    if (user.isNotEmpty())
    {
        body << "&username=" << ServerLoginDetail::escapeFormValue (user);

        if (password.isNotEmpty())
            body << "&password=" << ServerLoginDetail::escapeFormValue (password);
    }

    // The stored picture, read as every file of ours: no link followed, no wait on a pipe, capped.
    const auto stored = avatarFile != juce::File() ? readStoredBytes (avatarFile, StoredLinks::refuse, 16 * 1024 * 1024) : StoredText();
    const auto& avatar = stored.bytes;

    if (stored.problem.isEmpty() && avatar.getSize() > 0)
        if (const auto digest = ServerLoginDetail::md5Hex (avatar.getData(), avatar.getSize()); digest.isNotEmpty())
            body << "&avatar=" << digest;

    return send (baseAddress + "/login/" + name + "/", body, RequestKind::signIn, std::move (callback), answerLimits::signIn);
}

int ServerLogin::loginWithCookies (Callback callback)
{
    if (cookieStore.isVoid())
        return -1;

    return loginWithCredentials ({}, {}, std::move (callback));
}

void ServerLogin::logout()
{
    // Signed out here whatever the service answers, or whether it answers at all: the next start must
    // not sign in with cookies the user meant to give up.
    const auto header = getCookieHeader();
    ++generation;
    folder.getChildFile ("cookies_" + name + ".json").deleteFile();
    setCookieStore ({});

    downloadManager.startAsyncDownload (
        baseAddress + "/logout/", juce::String(),
        [this, started = generation] (DownloadManager::DownloadResult result)
        { handleResult (RequestKind::signOut, started, std::move (result), {}); },
        {}, header, answerLimits::signOut);
}

int ServerLogin::serverGet (juce::String url, Callback callback, juce::int64 maxBytes)
{
    return send (url, {}, RequestKind::get, std::move (callback), maxBytes);
}

void ServerLogin::stop()
{
    downloadManager.removeListener (this);
    downloadManager.cancelAllDownloads();
}

int ServerLogin::send (const juce::String& url, const juce::String& body, RequestKind kind, Callback callback,
                       juce::int64 maxBytes)
{
    // The download manager owns the request and drops its completion once this session is gone.
    return downloadManager.startAsyncDownload (
        url, body,
        [this, kind, started = generation, callback = std::move (callback)] (DownloadManager::DownloadResult result)
        { handleResult (kind, started, std::move (result), callback); },
        {}, getCookieHeader(), maxBytes);
}

void ServerLogin::handleResult (RequestKind kind, int startedUnder, DownloadManager::DownloadResult result, const Callback& callback)
{
    if (startedUnder != generation && result.ok)
    {
        // Its cookies and account data belong to the session that was signed out.
        Logging::logMessage ("Dropped an answer of a request from before the sign-out: "
                                 + curlcommon::urlForLog (result.url),
                             LogLevel::warning);
        result.ok = false;
        result.error = "Signed out while the request ran";
    }

    if (! result.ok)
    {
        errorText = result.error.toStdString();
    }
    else
    {
        const auto setCookie = headerValue (result.responseHeaders, "set-cookie");

        switch (kind)
        {
            case RequestKind::signIn:
                // A refusal's cookies are not kept: the next request would carry them.
                if (saveResponseFiles (Tavro::textFromUtf8 (result.data), kind))
                    storeCookies (setCookie);
                break;

            case RequestKind::signOut:
                // The store stays void: cookies the service sends back now would sign the user in again.
                saveResponseFiles (Tavro::textFromUtf8 (result.data), kind);
                break;

            case RequestKind::get:
                storeCookies (setCookie);
                break;
        }
    }

    if (callback)
        callback (result);
}

bool ServerLogin::saveResponseFiles (const juce::String& body, RequestKind kind)
{
    errorText.clear();
    const bool signingIn = kind == RequestKind::signIn;

    if (body.isEmpty())
    {
        if (signingIn)
            errorText = unexpectedAnswer;

        return false;
    }

    const auto json = Tavro::parseJson (stripJsonComments (body));
    auto* object = json.getDynamicObject();
    const auto status = object != nullptr ? json["status"].toString() : juce::String();

    if (status == "success")
    {
        object->removeProperty ("status");
        const auto expectedCredentials = "credentials_" + name + ".json";
        const auto members = object->getProperties(); // a copy: writing files does not touch it

        for (auto& member : members)
        {
            const auto key = member.name.toString();
            const auto extension = key.fromLastOccurrenceOf ("_", false, false);

            if (extension == key)
                continue; // "message" and other plain members are not files

            const auto fileName = key.replace ("_" + extension, "." + extension);

            // Only the account files are ever written; any other name (a path, "..") is refused.
            if (fileName != expectedCredentials && fileName != "avatar.png")
            {
                Logging::logMessage ("Refused a file in the sign-in answer: " + printable (key), LogLevel::error);
                continue;
            }

            const auto file = folder.getChildFile (fileName);
            bool written = false;

            if (extension == "json")
            {
                written = writeStoredFile (file, juce::JSON::toString (member.value, false, 15), accountFile);
            }
            else
            {
                bool decoded = false;
                const auto bytes = base64Decode (member.value.toString().toStdString(), &decoded);

                if (! decoded)
                {
                    Logging::logMessage ("Could not decode " + fileName + " in the sign-in answer", LogLevel::error);
                    continue;
                }

                // The picture is ours alone: a link or pipe in its place goes aside, never written through.
                if (! keepAsideUnlessFile (file))
                    continue;

                written = writeStoredFile (file, bytes.data(), bytes.size(), accountFile);
            }

            if (! written)
                Logging::logMessage ("Error overwriting file: " + fileName, LogLevel::error);
            else if (! file.existsAsFile())
                Logging::logMessage (fileName + " written but it does not exist.", LogLevel::error);
        }

        load();
        return true;
    }

    if (status == "error")
    {
        // Its lines are kept for the sign-in panel.
        const auto message = names::shownText (json["message"].toString(), names::Keep::lineBreaks);
        // A refusal without words must still read as a refusal.
        errorText = (message.isNotEmpty() ? message : juce::String (unexpectedAnswer)).toStdString();
    }
    else if (signingIn)
    {
        errorText = unexpectedAnswer;
    }

    return false;
}

void ServerLogin::storeCookies (const juce::String& setCookieHeader)
{
    if (setCookieHeader.isEmpty())
        return;

    // Cookies this answer does not name are dropped.
    auto* store = new juce::DynamicObject();
    juce::var storeVar (store);
    int pastCount = 0;

    for (auto& cookie : ServerLoginDetail::splitSetCookie (setCookieHeader))
    {
        // Attributes count too: RFC 6265 sizes a cookie as the service sent it.
        if (cookie.trim().getNumBytesAsUTF8() > (size_t) answerLimits::cookieBytes)
        {
            logOversizedCookie (cookie.upToFirstOccurrenceOf ("=", false, false).trim());
            continue;
        }

        auto pieces = juce::StringArray::fromTokens (cookie, ";", "");
        pieces.trim();

        if (pieces.isEmpty())
            continue;

        const auto cookieName = pieces[0].upToFirstOccurrenceOf ("=", false, false);
        const auto value = pieces[0].fromFirstOccurrenceOf ("=", false, false);

        if (cookieName.isEmpty())
            continue;

        if (value == "deleted")
        {
            store->removeProperty (cookieName);
            continue;
        }

        auto entry = store->getProperty (cookieName);

        if (entry.getDynamicObject() == nullptr && store->getProperties().size() >= answerLimits::cookies)
        {
            ++pastCount;
            continue;
        }

        if (entry.getDynamicObject() == nullptr)
        {
            entry = juce::var (new juce::DynamicObject());
            store->setProperty (cookieName, entry);
        }

        entry.getDynamicObject()->setProperty ("value", value);

        for (int i = 1; i < pieces.size(); ++i)
            if (pieces[i].upToFirstOccurrenceOf ("=", false, false) == "expires")
                entry.getDynamicObject()->setProperty ("expires", pieces[i].fromFirstOccurrenceOf ("=", false, false));
    }

    if (pastCount > 0)
        logCookiesPastCount (pastCount);

    setCookieStore (storeVar);
    saveCookies();
}

void ServerLogin::saveCookies()
{
    try
    {
        // Only cookies that came with an expiry outlive the process, each with its value alone.
        auto* persistent = new juce::DynamicObject();
        juce::var persistentVar (persistent);

        if (auto* store = cookieStore.getDynamicObject())
        {
            for (auto& cookie : store->getProperties())
            {
                if (auto* entry = cookie.value.getDynamicObject(); entry != nullptr && entry->hasProperty ("expires"))
                {
                    entry->removeProperty ("expires");
                    persistent->setProperty (cookie.name, cookie.value);
                }
            }
        }

        if (cookiesFile != juce::File())
        {
            // Replaced atomically, never deleted first: a failed write keeps the old cookies.
            if (! writeStoredFile (cookiesFile, juce::JSON::toString (persistentVar, false, 15), accountFile))
                Logging::logMessage ("Failed to save cookies", LogLevel::error);
        }
    }
    catch (...)
    {
        Logging::logMessage ("Failed to save cookies", LogLevel::error);
    }
}
} // namespace Tavro
