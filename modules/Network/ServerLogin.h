#pragma once

#include <Network/DownloadManager.h>

#include <juce_core/juce_core.h>

#include <functional>
#include <string>

namespace Tavro
{
// The user's session with the content service: the signed-in user's data and the session cookies, kept
// in files of the data folder; sign-in, sign-out and authenticated GET requests. Every request runs on a
// thread of the session's own download manager; every result comes back on the message thread.
// All calls belong on the message thread, except getCookieHeader, which any thread may call.
class ServerLogin : public DownloadManager::Listener
{
public:
    using Callback = std::function<void (DownloadManager::DownloadResult)>;

    // Creates the folder (private to the user) and loads what it holds.
    ServerLogin (juce::File folder, juce::String name, juce::String baseUrl);
    ~ServerLogin() override;

    // Re-reads the user data and the cookies from the files.
    void load();

    // "Cookie: a=1; b=2" for the stored cookies, or empty when there are none.
    juce::String getCookieHeader() const;

    // Signs in; returns the request id. The callback sees the updated user data, cookies and error text;
    // the sign-in was accepted when the result is ok and getErrorText() is empty.
    int loginWithCredentials (juce::String user, juce::String password, Callback callback);

    // Signs in with the stored cookies; -1 and no request when none are stored.
    int loginWithCookies (Callback callback);

    // Forgets the session here at once (cookie file and store), then tells the service. Answers of
    // requests that began before it change no cookie or account file and reach their callbacks as failures.
    void logout();

    // A GET to the full address with the session's cookies, its answer capped at maxBytes (answerLimits);
    // returns the request id.
    int serverGet (juce::String url, Callback callback, juce::int64 maxBytes = answerLimits::unnamed);

    // Cancels every request; none of them reports back. New requests may follow.
    void stop();

    // True while a request is waiting, under way, or its callback has not been called yet; what a test waits
    // for before it checks that no request was made.
    bool hasRequestsUnderWay() const noexcept { return downloadManager.getNumDownloads() > 0; }

    // The user name as the service gave it, for the sign-in panel and the next sign-in.
    std::string getUserName() const { return userName; }
    // Texts for people, escaped as every text from the service is (names::shownText).
    std::string getShownUserName() const { return shownUserName; }
    std::string getFirstName() const { return firstName; }
    std::string getFullName() const { return fullName; }
    std::string getErrorText() const { return errorText; }

    juce::File getFolder() const { return folder; }

private:
    enum class RequestKind
    {
        signIn,
        signOut,
        get
    };

    int send (const juce::String& url, const juce::String& body, RequestKind kind, Callback callback, juce::int64 maxBytes);
    void handleResult (RequestKind kind, int startedUnder, DownloadManager::DownloadResult result, const Callback& callback);
    // True when the answer's status is "success" (its files are then written and read again).
    bool saveResponseFiles (const juce::String& body, RequestKind kind);
    void storeCookies (const juce::String& setCookieHeader);
    void saveCookies();
    void setCookieStore (juce::var newStore);

    juce::File folder;
    juce::String name;
    juce::String baseAddress;
    std::string firstName;
    std::string fullName;
    std::string errorText;
    std::string userName;
    std::string shownUserName;
    juce::File cookiesFile;
    juce::File credentialsFile;
    juce::File avatarFile;
    DownloadManager downloadManager;
    juce::var cookieStore; // message thread only

    // Counts sign-outs. A request remembers the count it began under; an answer from before the last
    // sign-out must not bring back the session the user gave up. Message thread only, as are the
    // answers, so no lock is needed.
    int generation = 0;

    // The header text, kept ready for worker threads whenever the store changes.
    juce::CriticalSection headerLock;
    juce::String cookieHeader;

    JUCE_DECLARE_NON_COPYABLE (ServerLogin)
};

// Helpers of the session open to tests.
namespace ServerLoginDetail
{
// Every byte of the UTF-8 form that is not a letter, digit or "_-.~" becomes "%" and two upper-case hex digits.
juce::String escapeFormValue (const juce::String& text);

// 32 lower-case hex digits (empty only when the library fails).
juce::String md5Hex (const void* data, size_t size);

// Splits a joined Set-Cookie value into its cookies: a "," separates two only where a name and "="
// follow it (the comma inside an expires date stays).
juce::StringArray splitSetCookie (const juce::String& header);
} // namespace ServerLoginDetail
} // namespace Tavro
