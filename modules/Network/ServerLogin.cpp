#include "ServerLogin.h"

#include "CurlCommon.h"

#include <core/JsonFile.h>
#include <core/JsonParse.h>
#include <core/Logging.h>
#include <core/StoredFile.h>
#include <core/Utilities.h>

#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tavro
{
namespace
{
const char* const unexpectedAnswer = "Unexpected answer from the content service";

// A member name from the service, fit for one log line.
juce::String printable (const juce::String& text)
{
    juce::String out;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        out << ((*p < 0x20 || *p == 0x7f) ? juce::juce_wchar ('?') : *p);

    return out.substring (0, 200);
}

// Account files are the user's alone: a missing one is created 0600 before the atomic write (which
// keeps an existing file's mode), a looser one is tightened. Links are left as they are.
void makePrivateFile (const juce::File& file)
{
    const auto path = file.getFullPathName().toStdString();
    struct stat st {};

    if (::lstat (path.c_str(), &st) != 0)
    {
        const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);

        if (fd >= 0)
            ::close (fd);
    }
    else if (S_ISREG (st.st_mode) && (st.st_mode & 077) != 0)
    {
        ::chmod (path.c_str(), 0600);
    }
}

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

//==============================================================================
// MD5 (RFC 1321), for the avatar's checksum in the sign-in form.
class Md5
{
public:
    void update (const uint8_t* data, size_t size)
    {
        for (size_t i = 0; i < size; ++i)
        {
            buffer[bufferUsed++] = data[i];

            if (bufferUsed == 64)
            {
                processBlock (buffer);
                bufferUsed = 0;
            }
        }

        length += size;
    }

    juce::String finish()
    {
        const uint64_t bits = length * 8;
        const uint8_t pad = 0x80;
        update (&pad, 1);

        const uint8_t zero = 0;

        while (bufferUsed != 56)
            update (&zero, 1);

        uint8_t lengthBytes[8];

        for (int i = 0; i < 8; ++i)
            lengthBytes[i] = (uint8_t) (bits >> (8 * i));

        update (lengthBytes, 8);

        juce::String hex;

        for (auto word : state)
            for (int i = 0; i < 4; ++i)
                hex << juce::String::toHexString ((int) ((word >> (8 * i)) & 0xff)).paddedLeft ('0', 2);

        return hex;
    }

private:
    static uint32_t rotateLeft (uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

    void processBlock (const uint8_t* block)
    {
        static const uint32_t k[64] = {
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
            0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
            0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
            0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
            0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
            0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
            0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391
        };
        static const int shifts[64] = { 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21 };
        uint32_t m[16];

        for (int i = 0; i < 16; ++i)
            m[i] = (uint32_t) block[i * 4] | ((uint32_t) block[i * 4 + 1] << 8) | ((uint32_t) block[i * 4 + 2] << 16)
                   | ((uint32_t) block[i * 4 + 3] << 24);

        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

        for (int i = 0; i < 64; ++i)
        {
            uint32_t f;
            int g;

            if (i < 16)      { f = (b & c) | (~b & d); g = i; }
            else if (i < 32) { f = (d & b) | (~d & c); g = (5 * i + 1) % 16; }
            else if (i < 48) { f = b ^ c ^ d;          g = (3 * i + 5) % 16; }
            else             { f = c ^ (b | ~d);       g = (7 * i) % 16; }

            f += a + k[i] + m[g];
            a = d;
            d = c;
            c = b;
            b += rotateLeft (f, shifts[i]);
        }

        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
    }

    uint32_t state[4] = { 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476 };
    uint8_t buffer[64] {};
    size_t bufferUsed = 0;
    uint64_t length = 0;
};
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
    Md5 md5;
    md5.update (static_cast<const uint8_t*> (data), size);
    return md5.finish();
}

juce::StringArray splitSetCookie (const juce::String& header)
{
    juce::StringArray cookies;
    const int length = header.length();
    int start = 0;

    for (int i = 0; i < length; ++i)
    {
        if (header[i] != ',')
            continue;

        int nameStart = i + 1;

        while (nameStart < length && (header[nameStart] == ' ' || header[nameStart] == '\t'))
            ++nameStart;

        int end = nameStart;

        while (end < length && header[end] != '=' && header[end] != ',' && header[end] != ';')
            ++end;

        if (end < length && header[end] == '=' && end > nameStart)
        {
            cookies.add (header.substring (start, i));
            start = nameStart;
            i = nameStart - 1;
        }
    }

    cookies.add (header.substring (start));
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
        userName = json.getProperty ("username", juce::String()).toString().toStdString();
        firstName = json.getProperty ("firstname", juce::String (userName)).toString().toStdString();
        fullName = json.getProperty ("fullname", juce::String (firstName)).toString().toStdString();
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
    cookieStore = std::move (newStore);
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

    juce::MemoryBlock avatar;

    if (avatarFile != juce::File() && avatarFile.loadFileAsData (avatar) && avatar.getSize() > 0)
        body << "&avatar=" << ServerLoginDetail::md5Hex (avatar.getData(), avatar.getSize());

    return send (baseAddress + "/login/" + name + "/", body, RequestKind::signIn, std::move (callback));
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
        {}, header);
}

int ServerLogin::serverGet (juce::String url, Callback callback)
{
    return send (url, {}, RequestKind::get, std::move (callback));
}

void ServerLogin::stop()
{
    downloadManager.removeListener (this);
    downloadManager.cancelAllDownloads();
}

int ServerLogin::send (const juce::String& url, const juce::String& body, RequestKind kind, Callback callback)
{
    // The download manager owns the request and drops its completion once this session is gone.
    return downloadManager.startAsyncDownload (
        url, body,
        [this, kind, started = generation, callback = std::move (callback)] (DownloadManager::DownloadResult result)
        { handleResult (kind, started, std::move (result), callback); },
        {}, getCookieHeader());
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
                const auto text = juce::JSON::toString (member.value, false, 15);
                makePrivateFile (file);
                written = writeFileInPlace (file, text.toRawUTF8(), text.getNumBytesAsUTF8());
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

                makePrivateFile (file);
                written = writeFileInPlace (file, bytes.data(), bytes.size());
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
        const auto message = json["message"].toString();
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

    for (auto& cookie : ServerLoginDetail::splitSetCookie (setCookieHeader))
    {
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
            const auto text = juce::JSON::toString (persistentVar, false, 15);
            makePrivateFile (cookiesFile);

            // Replaced atomically, never deleted first: a failed write keeps the old cookies.
            if (! writeFileInPlace (cookiesFile, text.toRawUTF8(), text.getNumBytesAsUTF8()))
                Logging::logMessage ("Failed to save cookies", LogLevel::error);
        }
    }
    catch (...)
    {
        Logging::logMessage ("Failed to save cookies", LogLevel::error);
    }
}
} // namespace Tavro
