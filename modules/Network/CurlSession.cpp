/*
 * Runs one HTTP request on its own libcurl multi handle, driven by the caller's thread: connect()
 * sets the options and pumps until body bytes or an end arrive, and read() and skipForward() pump
 * again whenever the buffer runs dry. The write callback appends decoded body bytes to body,
 * enforces answerCap and drops bytes still owed to a skip; the header callback gathers lines
 * through AnswerHeaderLines and judges each block at its end. The mutex guards the handles and the
 * transfer state, and pump() lets go of it during the poll so that cleanup() from another thread
 * can wake the wait before it frees the handles. A nonzero transferState, whether a multi code or
 * the transfer's result, ends the transfer.
 */
#include "CurlSession.h"

#include "CurlCommon.h"
#include "CurlManager.h"

#include <core/Logging.h>

#include <cstring>
#include <optional>
#include <string>

namespace Tavro
{
namespace
{
// JUCE 7 keeps its POST body builder (parameters, attached files, multipart boundaries) private,
// and a URL's attached files cannot be read any other way. An explicit instantiation may name a
// private member, which lets us call that builder as it is.
using BodyBuilder = void (juce::URL::*) (juce::String&, juce::MemoryBlock&, bool) const;

BodyBuilder urlBodyBuilder();

template <BodyBuilder builder>
struct UrlBodyBuilderAccess
{
    friend BodyBuilder urlBodyBuilder() { return builder; }
};

// Explicit instantiation may take the private member's address; the friend defined inside the
// template returns it, so urlBodyBuilder() gives the builder.
template struct UrlBodyBuilderAccess<&juce::URL::createHeadersAndPostData>;

// Splits at "\r\n", "\n" or "\r"; a closing line break yields a last, empty line. Lines are cut
// out whole, so a long header (a large cookie) costs one copy.
juce::StringArray splitHeaderLines (const juce::String& text)
{
    juce::StringArray lines;
    const auto start = text.getCharPointer();
    auto lineStart = start;

    for (auto p = start;;)
    {
        const auto here = p;
        const auto c = p.getAndAdvance();

        if (c != 0 && c != '\r' && c != '\n')
            continue;

        lines.add (juce::String (lineStart, here));

        if (c == 0)
            break;

        // CR LF counts as one break, while a lone CR or LF ends a line on its own: "a\r\n\r\nb"
        // gives "a", "" and "b".
        if (c == '\r' && *p == '\n')
            ++p;
        lineStart = p;
    }
    return lines;
}
} // namespace

// The easy handle is made only once the multi handle exists. On any failure cleanupLocked frees
// what was made, so easy is null and connect() returns false at once.
CurlSession::CurlSession (const juce::URL& u, bool usePost)
    : url (u), posting (usePost), requestVerb (usePost ? "POST" : "GET")
{
    auto holder = getSharedCurlManager();
    const juce::ScopedLock sl (holder->getLock());

    multi = curl_multi_init();
    if (multi != nullptr)
        easy = curl_easy_init();

    if (easy == nullptr || curl_multi_add_handle (multi, easy) != CURLM_OK)
    {
        std::unique_lock<std::mutex> l (lock);
        cleanupLocked (l);
        Logging::logMessage ("curl initialization failed", LogLevel::error);
    }
}

CurlSession::~CurlSession()
{
    cleanup();
}

// If the earlier text doesn't end in a line break, the new headers go on a line of their own and
// are closed with CR LF.
void CurlSession::appendRequestHeaders (const juce::String& headers)
{
    if (requestHeaderText.isNotEmpty() && ! requestHeaderText.endsWithChar ('\n'))
        requestHeaderText << "\r\n" << headers << "\r\n";
    else
        requestHeaderText << headers;
}

bool CurlSession::setOptions()
{
    // A GET carries the URL's parameters in the address; a POST leaves them out, and the body
    // builder below puts them into the body.
    const auto urlText = url.toString (! posting);

    // Closing the caller's text first keeps the builder's own header lines from joining its last
    // line.
    if (! requestHeaderText.endsWithChar ('\n'))
        requestHeaderText << "\r\n";

    if (posting)
    {
        // The builder may append header lines to requestHeaderText and writes the body into
        // postBody, which is emptied first.
        postBody.reset();
        (url.*urlBodyBuilder()) (requestHeaderText, postBody, true);

        if (! requestHeaderText.endsWithChar ('\n'))
            requestHeaderText << "\r\n";
    }

    CURLcode rc = CURLE_OK;
    // Once an option fails, the remaining ones are skipped, so rc keeps the first failing option's
    // code.
    auto set = [this, &rc] (CURLoption option, auto value)
    {
        if (rc == CURLE_OK)
            rc = curl_easy_setopt (easy, option, value);
    };

    set (CURLOPT_URL, urlText.toRawUTF8());
    set (CURLOPT_WRITEDATA, this);
    set (CURLOPT_WRITEFUNCTION, &CurlSession::writeCallback);
    // Without signals, libcurl times out without touching the process's signal handling, whatever
    // thread runs the request.
    set (CURLOPT_NOSIGNAL, 1L);
    set (CURLOPT_MAXREDIRS, (long) maxRedirects);
    set (CURLOPT_USERAGENT, curlcommon::defaultUserAgent().toRawUTF8());
    set (CURLOPT_FOLLOWLOCATION, maxRedirects > 0 ? 1L : 0L);
    set (CURLOPT_ERRORBUFFER, errorBuffer);
    // An empty text asks for every encoding libcurl can decode, so the write callback sees decoded
    // bytes, and those are what the cap counts.
    set (CURLOPT_ACCEPT_ENCODING, "");
    set (CURLOPT_HTTP_VERSION, (long) CURL_HTTP_VERSION_1_1);

    // Runs only if every option set so far succeeded.
    if (rc == CURLE_OK)
        rc = curlcommon::applyTransportSecurity (easy);

    if (posting)
    {
        // The seek callback lets libcurl rewind the body when it has to send it again.
        set (CURLOPT_READDATA, this);
        set (CURLOPT_READFUNCTION, &CurlSession::readCallback);
        set (CURLOPT_SEEKDATA, this);
        set (CURLOPT_SEEKFUNCTION, &CurlSession::seekCallback);
        set (CURLOPT_POST, 1L);
        set (CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) postBody.getSize());
    }

    // A custom verb is set only when it differs from the one the method implies; a POST keeps its
    // body callbacks either way.
    if (requestVerb != (posting ? "POST" : "GET"))
        set (CURLOPT_CUSTOMREQUEST, requestVerb.toRawUTF8());

    set (CURLOPT_HEADERDATA, this);
    set (CURLOPT_HEADERFUNCTION, &CurlSession::headerCallback);

    // A negative time-out gives no value, so neither the connect limit nor the speed limit is set;
    // otherwise 2500 ms gives 3 s and 0 gives 5000 s. A transfer slower than 100 bytes per second
    // for 10 seconds is then aborted.
    if (const auto seconds = curlcommon::connectTimeoutSeconds (timeoutMs))
    {
        set (CURLOPT_CONNECTTIMEOUT, curlcommon::connectTimeoutForCurl (*seconds));
        set (CURLOPT_LOW_SPEED_LIMIT, 100L);
        set (CURLOPT_LOW_SPEED_TIME, 10L);
    }

    // Kept for getErrorText().
    if (rc != CURLE_OK)
        lastErrorCode = rc;
    return rc == CURLE_OK;
}

bool CurlSession::buildHeaderList()
{
    if (requestHeaderText.isEmpty())
        return true;

    for (const auto& line : splitHeaderLines (requestHeaderText))
    {
        // headerList is replaced only on success, so on failure the entries made so far stay with
        // the session and cleanupLocked frees them.
        auto* extended = curl_slist_append (headerList, line.toRawUTF8());
        if (extended == nullptr)
            return false;
        headerList = extended;
    }

    // libcurl reads this list during the transfer, which is why it is freed only in cleanupLocked.
    const auto rc = curl_easy_setopt (easy, CURLOPT_HTTPHEADER, headerList);
    if (rc != CURLE_OK)
    {
        lastErrorCode = rc;
        return false;
    }
    return true;
}

bool CurlSession::connect (std::function<bool (int, int)> progress)
{
    {
        std::unique_lock<std::mutex> l (lock);
        if (easy == nullptr)
            return false;

        // A failure frees the handles, so every later call finds easy null.
        if (! setOptions() || ! buildHeaderList())
        {
            cleanupLocked (l);
            return false;
        }
    }

    // Both are set before the first pump: the read callback sends nothing while postBodyBeingSent
    // is null.
    progressFunction = std::move (progress);
    if (posting)
        postBodyBeingSent = &postBody;

    std::optional<juce::int64> lastReported;

    for (;;)
    {
        {
            std::unique_lock<std::mutex> l (lock);

            // The loop stops at the first buffered body bytes, an ended or failed transfer, or
            // freed handles; status and headers are taken then.
            if (finished || available() > 0 || transferState != 0 || easy == nullptr)
            {
                if (easy != nullptr)
                {
                    long code = 0;
                    if (const auto rc = curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &code); rc != CURLE_OK)
                        lastErrorCode = rc;
                    statusCode = (int) code;

                    // An encoded answer keeps -1: libcurl's length counts encoded bytes, while
                    // reads give decoded ones.
                    contentLength = -1;
                    // headerLines.block holds only the last block, so the headers of a followed
                    // redirect are not reported.
                    responseHeaders = curlcommon::parseHttpHeaders (curlcommon::bytesToText (headerLines.block.data(), headerLines.block.size()));

                    if (! responseHeaders.containsKey ("content-encoding"))
                    {
                        curl_off_t length = -1;
                        if (const auto rc = curl_easy_getinfo (easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length); rc != CURLE_OK)
                            lastErrorCode = rc;
                        contentLength = (juce::int64) length;
                    }
                }
                // This is also true after a failed transfer; isTransferClean() tells a failure
                // apart.
                return easy != nullptr;
            }
        }

        pump();

        // Progress is reported only when the upload position has moved; lastReported starts empty,
        // so the first pump always reports. A false answer cancels the request and connect fails.
        if (posting && progressFunction && lastReported != postReadPosition)
        {
            lastReported = postReadPosition;
            if (! progressFunction ((int) postReadPosition, (int) postBody.getSize()))
            {
                cleanup();
                return false;
            }
        }
    }
}

// One step of the transfer: a wait as long as libcurl's own timer asks, at most 5 s, then perform
// until libcurl stops asking to be called again. It does nothing once the transfer has ended, the
// handles are gone or a cancel came.
void CurlSession::pump()
{
    std::unique_lock<std::mutex> l (lock);

    if (transferState != 0 || multi == nullptr || easy == nullptr || cancelRequested)
        return;

    long timeout = -1;
    if (const auto rc = curl_multi_timeout (multi, &timeout); rc != CURLM_OK)
    {
        transferState = lastErrorCode = rc;
        return;
    }

    // A negative value means libcurl has no timer running; either way the wait is bounded, so -1
    // and 12000 both become 5000, while 0 skips the wait.
    if (timeout < 0 || timeout > 5000)
        timeout = 5000;

    if (timeout > 0)
    {
        // The wait runs unlocked so that cleanup() from another thread can wake it.
        inPoll = true;
        // The handle is copied because cleanupLocked may clear multi while the lock is free; it
        // waits on pollDone before freeing the handle, so m stays valid here.
        auto* m = multi;
        l.unlock();
        const auto rc = curl_multi_poll (m, nullptr, 0, (int) timeout, nullptr);
        l.lock();
        inPoll = false;
        pollDone.notify_all();

        if (rc != CURLM_OK)
        {
            transferState = lastErrorCode = rc;
            return;
        }
        // A cancel during the wait may have freed the handles, so they are not touched again.
        if (cancelRequested || multi == nullptr || easy == nullptr)
            return;
    }

    int running = 0;
    CURLMcode rc;
    do
    {
        rc = curl_multi_perform (multi, &running);
        if (rc != CURLM_OK)
            lastErrorCode = rc;
    } while (rc == CURLM_CALL_MULTI_PERFORM);

    // CURLM_OK stores 0, so a transfer that is still running leaves transferState at 0, while any
    // multi error ends it.
    transferState = rc;
    if (rc != CURLM_OK || running > 0)
        return;

    collectResult();
}

// The DONE message for this easy handle gives the transfer's result, which becomes transferState
// from then on.
void CurlSession::collectResult()
{
    int remaining = 0;
    while (auto* message = curl_multi_info_read (multi, &remaining))
    {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
        {
            transferState = message->data.result;
            if (transferState != 0)
                lastErrorCode = transferState;

            // libcurl refuses a header line of more than 100 KB as if memory ran out, without a word.
            if (transferState == CURLE_OUT_OF_MEMORY && ! headerBlockEnded && errorBuffer[0] == 0)
                headersTooLong = true;
        }
    }
    // Set even without a DONE message, since this is reached only once no transfer is running.
    finished = true;
}

// Buffered bytes are copied first and a pump runs only when the buffer is empty, so a call gives
// up to maxBytes, or fewer when the transfer ends or fails.
int CurlSession::read (void* dest, int maxBytes)
{
    if (maxBytes <= 0)
        return 0;

    auto* out = static_cast<char*> (dest);
    int copied = 0;

    while (copied < maxBytes)
    {
        if (available() == 0)
        {
            {
                std::lock_guard<std::mutex> l (lock);
                if (finished || easy == nullptr || transferState != 0)
                    break;
            }
            // Nothing arriving for a read may be dropped, so no skip is left pending.
            skipCount = 0;
            pump();
            continue;
        }

        const auto n = (int) std::min<size_t> (available(), (size_t) (maxBytes - copied));
        std::memcpy (out + copied, body.data() + bodyStart, (size_t) n);
        consume ((size_t) n);
        position += n;
        copied += n;
    }
    return copied;
}

// Buffered bytes go first; when the buffer is empty, skipCount tells the write callback how many
// arriving bytes to drop. Skipping 100 with 30 buffered: 30 are consumed, skipCount is set to 70,
// and if the pump brings 50, it falls to 20, which counts 50 as dropped.
bool CurlSession::skipForward (juce::int64 distance)
{
    if (distance < 0)
        return false;

    while (distance > 0)
    {
        if (available() > 0)
        {
            const auto n = (juce::int64) std::min<size_t> (available(), (size_t) distance);
            consume ((size_t) n);
            position += n;
            distance -= n;
            continue;
        }

        {
            std::lock_guard<std::mutex> l (lock);
            if (finished || easy == nullptr || transferState != 0)
                break;
        }

        skipCount = distance;
        pump();
        const auto dropped = distance - skipCount;
        skipCount = 0;
        position += dropped;
        distance -= dropped;
    }
    // False when the transfer ended short of the distance; the position has still moved by what
    // was dropped.
    return distance == 0;
}

// The read offset moves forward instead of erasing on each read: the buffer is cleared once fully
// read and compacted only after more than half of it is read, so with 1000 bytes and an offset of
// 600, the first 600 bytes are erased and the offset goes back to 0.
void CurlSession::consume (size_t count)
{
    bodyStart += count;
    if (bodyStart == body.size())
    {
        body.clear();
        bodyStart = 0;
    }
    else if (bodyStart > body.size() / 2)
    {
        body.erase (body.begin(), body.begin() + (std::ptrdiff_t) bodyStart);
        bodyStart = 0;
    }
}

// Exhausted only when nothing is buffered and no more can arrive: the handles are gone, the
// transfer failed or it finished.
bool CurlSession::isExhausted()
{
    std::lock_guard<std::mutex> l (lock);
    return available() == 0 && (easy == nullptr || transferState != 0 || finished);
}

bool CurlSession::isTransferClean()
{
    std::lock_guard<std::mutex> l (lock);
    return easy != nullptr && transferState == 0;
}

// A clean state alone doesn't mean a complete answer; finished is set only after the transfer
// stopped running.
bool CurlSession::hasFinishedCleanly()
{
    std::lock_guard<std::mutex> l (lock);
    return easy != nullptr && transferState == 0 && finished;
}

bool CurlSession::wentPastCap()
{
    std::lock_guard<std::mutex> l (lock);
    return pastCap;
}

// The limits this session enforces take precedence, in the order body cap, header size, refused
// block. The error buffer is cleared on every call, so a second call without a new failure gives
// only the code suffix.
juce::String CurlSession::getErrorText()
{
    std::lock_guard<std::mutex> l (lock);

    // Ours to tell: libcurl only saw a write that failed.
    if (pastCap || headersTooLong || headersRefusal.isNotEmpty())
    {
        std::memset (errorBuffer, 0, sizeof (errorBuffer));
        return pastCap ? answerLimits::tooLongText (answerCap)
             : headersTooLong ? answerLimits::headersTooLongText() : answerLimits::headersRefusedText (headersRefusal);
    }

    juce::String text (errorBuffer);
    std::memset (errorBuffer, 0, sizeof (errorBuffer));

    // lastErrorCode may hold a libcurl transfer code or a multi code; only positive ones are
    // shown.
    if (lastErrorCode > 0)
        text << juce::String::formatted (" [%d]", lastErrorCode);
    return text;
}

void CurlSession::cleanup()
{
    std::unique_lock<std::mutex> l (lock);
    cleanupLocked (l);
}

// May run any number of times, since each handle is freed once and then nulled. cancelRequested
// stops later pumps; a running poll is woken, and the wait on pollDone, which lets go of the lock,
// keeps the handles alive until pump() has left the poll.
void CurlSession::cleanupLocked (std::unique_lock<std::mutex>& l)
{
    cancelRequested = true;

    if (inPoll)
    {
        if (multi != nullptr)
            curl_multi_wakeup (multi);
        pollDone.wait (l, [this] { return ! inPoll; });
    }

    if (easy != nullptr)
    {
        // The easy handle leaves the multi handle before either is cleaned up.
        if (multi != nullptr)
            curl_multi_remove_handle (multi, easy);
        curl_easy_cleanup (easy);
        easy = nullptr;
    }

    if (headerList != nullptr)
    {
        curl_slist_free_all (headerList);
        headerList = nullptr;
    }

    if (multi != nullptr)
    {
        curl_multi_cleanup (multi);
        multi = nullptr;
    }
}

// Runs inside curl_multi_perform while pump() holds the lock, so the fields are used without
// locking again. Returning fewer bytes than given makes libcurl fail the transfer.
size_t CurlSession::writeCallback (char* data, size_t size, size_t count, void* context)
{
    auto& s = *static_cast<CurlSession*> (context);
    if (s.easy == nullptr || s.transferState != 0)
        return 0;

    auto total = size * count;

    // Counted as the bytes arrive: a compressed answer can decode to gigabytes within one call of
    // curl_multi_perform, long before a reader looks. A short count ends the transfer there.
    if ((juce::int64) total > s.answerCap - s.bodyBytesSeen)
    {
        // With a cap of 1000 and 900 bytes seen, a call with 200 goes past it; the swap frees the
        // buffer's memory, not only its contents.
        s.pastCap = true;
        std::vector<char>().swap (s.body);
        s.bodyStart = 0;
        return 0;
    }
    s.bodyBytesSeen += (juce::int64) total;

    // Bytes owed to a skip are dropped from the front of this call and the rest is buffered; both
    // count against the cap.
    auto skip = (size_t) std::min<juce::int64> (s.skipCount, (juce::int64) total);
    s.skipCount -= (juce::int64) skip;

    s.body.insert (s.body.end(), data + skip, data + total);
    return total;
}

// Hands libcurl the POST body from postReadPosition on; a return of 0 ends the upload, also once
// the transfer has ended or the handles are gone.
size_t CurlSession::readCallback (char* dest, size_t size, size_t count, void* context)
{
    auto& s = *static_cast<CurlSession*> (context);
    if (s.easy == nullptr || s.postBodyBeingSent == nullptr || s.transferState != 0)
        return 0;

    const auto bodySize = (juce::int64) s.postBodyBeingSent->getSize();
    const auto remaining = juce::jmax ((juce::int64) 0, bodySize - s.postReadPosition);
    const auto n = (size_t) std::min<juce::int64> ((juce::int64) (size * count), remaining);

    std::memcpy (dest, static_cast<const char*> (s.postBodyBeingSent->getData()) + s.postReadPosition, n);
    s.postReadPosition += (juce::int64) n;
    return n;
}

// Moves the upload position when libcurl rewinds; a target outside 0 to the body's size fails, so
// a 100-byte body with SEEK_END and an offset of 10 gives 110 and is refused.
int CurlSession::seekCallback (void* context, curl_off_t offset, int origin)
{
    auto& s = *static_cast<CurlSession*> (context);
    const auto bodySize = (juce::int64) s.postBody.getSize();

    juce::int64 target = offset;
    if (origin == SEEK_CUR)
        target = s.postReadPosition + offset;
    else if (origin == SEEK_END)
        target = bodySize + offset;

    if (target < 0 || target > bodySize)
        return CURL_SEEKFUNC_FAIL;

    s.postReadPosition = target;
    return CURL_SEEKFUNC_OK;
}

// Returning 0 makes libcurl fail the transfer, which happens for header bytes past the cap and for
// a refused block. A status line marks a block as open, so that collectResult can tell a failure
// in the middle of the headers.
size_t CurlSession::headerCallback (char* data, size_t size, size_t count, void* context)
{
    auto& s = *static_cast<CurlSession*> (context);
    if (s.easy == nullptr || s.transferState != 0)
        return 0;

    const auto total = size * count;

    switch (s.headerLines.take (data, total))
    {
        case curlcommon::AnswerHeaderLines::Line::pastCap:
            s.headersTooLong = true;
            return 0;
        case curlcommon::AnswerHeaderLines::Line::status: s.headerBlockEnded = false; break;
        // The block is parsed only to learn whether it is refused; its pairs are thrown away.
        case curlcommon::AnswerHeaderLines::Line::blank:
            s.headerBlockEnded = true;

            // Each block is judged at its end; connect() reads the last one's pairs.
            curlcommon::parseHttpHeaders (curlcommon::bytesToText (s.headerLines.block.data(), s.headerLines.block.size()),
                                          &s.headersRefusal);

            if (s.headersRefusal.isNotEmpty())
                return 0;

            break;
        case curlcommon::AnswerHeaderLines::Line::field:  break;
    }

    return total;
}
} // namespace Tavro
