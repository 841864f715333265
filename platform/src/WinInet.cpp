// wininet's HTTP calls over libcurl's multi interface: the request is driven from the calling
// thread in short polls, so a handle closed from another thread stops it within one poll (the
// close also wakes the poll at once).
#include "platform/WinInet.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Kernel32.h"
#include "platform/Modules.h"

namespace platform::wininet {

namespace {

using platform::kernel32::SetLastError;

// The three levels of handle. A request's parent is a connection and a connection's parent is a
// session, and Find checks the level so that the parent links can be followed without further
// tests.
enum class Kind { Session, Connection, Request };

// One struct serves all three kinds, and the field groups below say which kind uses which. The
// object lives as long as a shared_ptr holds it: the handle table, a child's parent link, or a
// call in progress on some thread.
struct InetObject {
    explicit InetObject(Kind k) : kind(k) {}
    ~InetObject() {
        // The order matters. The easy handle has to leave the multi handle before either is
        // cleaned up, and the header list goes last because curl keeps a pointer to it instead of
        // a copy. All four pointers are still null when the request was not sent.
        if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
        if (easy != nullptr) curl_easy_cleanup(easy);
        if (multi != nullptr) curl_multi_cleanup(multi);
        if (headerList != nullptr) curl_slist_free_all(headerList);
    }

    // Looks at this object and then up through its parents, so closing a session or connection
    // also stops the requests below it, although their own flags stay false.
    bool Closed() const {
        for (const InetObject* o = this; o != nullptr; o = o->parent.get()) {
            if (o->closed.load()) return true;
        }
        return false;
    }

    const Kind kind;
    // Links point upwards only, so there is no ownership cycle, and a request can still read its
    // connection's host and its session's agent after those handles were closed.
    std::shared_ptr<InetObject> parent;
    // Atomic because InternetCloseHandle sets it on one thread while Drive and OnProgress read it
    // on another.
    std::atomic<bool> closed{false};

    // Session.
    std::string agent;
    DWORD accessType = INTERNET_OPEN_TYPE_PRECONFIG;
    std::string proxy;
    // Connection.
    std::string host;
    INTERNET_PORT port = 0;
    std::string user;
    std::string password;
    // Request.
    std::string method;
    std::string path;
    DWORD flags = 0;
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    // The multi handle as a closing thread may see it, to wake the transfer's poll.
    std::atomic<CURLM*> wakeTarget{nullptr};
    curl_slist* headerList = nullptr;
    // Set at the first HttpSendRequestA and not cleared again, so a request goes out at most once,
    // even if that attempt failed.
    bool sent = false;
    // Set by OnHeader when the final response's headers are complete. HttpQueryInfoA and
    // InternetReadFile refuse to work before that.
    bool headersDone = false;
    // Set by Drive when curl reports the transfer as finished, whether well or badly; result then
    // holds the outcome.
    bool transferDone = false;
    CURLcode result = CURLE_OK;
    long status = 0;
    bool statusSeen = false;
    std::string location;
    std::map<std::string, std::string> headers;  // names in lower case, of the last response
    std::string body;
    // Bytes of body before this offset were already handed to the caller. It stays at or below
    // body.size(), and the two being equal means nothing is waiting.
    std::size_t bodyOffset = 0;
};

// Guards the table and the handle counter, not the fields of the objects. No transfer runs while
// it is held, so a slow request does not hold up calls on other handles.
std::mutex gTableLock;
std::map<std::uintptr_t, std::shared_ptr<InetObject>> gTable;
std::uintptr_t gNextHandle = 0x1000;

// The handle is a table key dressed up as a pointer, not the object's address: 0x1000, 0x1004,
// 0x1008 and so on. A closed handle therefore fails the lookup in Find and is not followed as a
// dangling pointer.
HINTERNET Register(std::shared_ptr<InetObject> object) {
    std::lock_guard<std::mutex> guard(gTableLock);
    const std::uintptr_t id = gNextHandle;
    gNextHandle += 4;
    gTable[id] = std::move(object);
    return reinterpret_cast<HINTERNET>(id);
}

// Turns a handle into a shared_ptr, which keeps the object alive for the rest of the call even if
// another thread closes the handle meanwhile. On an unknown handle or one of the wrong kind it
// sets the last error and returns null, so callers just return.
std::shared_ptr<InetObject> Find(HINTERNET handle, Kind kind) {
    std::lock_guard<std::mutex> guard(gTableLock);
    auto it = gTable.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == gTable.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (it->second->kind != kind) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return nullptr;
    }
    return it->second;
}

// curl's global setup has to be done before the first easy handle is made. call_once makes threads
// that arrive together wait until the first has finished it.
void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Changes ASCII letters only, whatever the locale, which suits header names and URL schemes.
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Strips blanks at both ends, but line ends only at the back. The bare "\r\n" that closes a header
// block thus becomes the empty string OnHeader tests for.
std::string Trim(const std::string& text) {
    std::size_t a = 0;
    std::size_t b = text.size();
    while (a < b && (text[a] == ' ' || text[a] == '\t')) ++a;
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t' || text[b - 1] == '\r' ||
                     text[b - 1] == '\n'))
        --b;
    return text.substr(a, b - a);
}

// Every header line of every response passes here; a status line starts a new response, and the
// blank line after a final (not 1xx, not followed redirect) response's headers ends the wait of
// HttpSendRequestA.
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* r = static_cast<InetObject*>(user);
    const std::size_t bytes = size * count;
    const std::string line = Trim(std::string(data, bytes));
    if (line.compare(0, 5, "HTTP/") == 0) {
        // What an earlier response sent must not show through in the next: after a redirect, its
        // content-length and location would otherwise be taken for those of the final answer.
        r->headers.clear();
        r->location.clear();
        const std::size_t space = line.find(' ');
        r->status =
            space == std::string::npos ? 0 : std::strtol(line.c_str() + space + 1, nullptr, 10);
        r->statusSeen = true;
        return bytes;
    }
    if (line.empty()) {
        const bool informational = r->status >= 100 && r->status < 200;
        // With redirects followed, a 302 that has a Location does not end the wait, and the 200
        // after it does. A 304 without Location counts as final, and so does a 302 when the caller
        // turned redirects off.
        const bool redirect = (r->flags & INTERNET_FLAG_NO_AUTO_REDIRECT) == 0 &&
                              r->status >= 300 && r->status < 400 && !r->location.empty();
        if (r->statusSeen && !informational && !redirect) r->headersDone = true;
        return bytes;
    }
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
        const std::string name = Lower(Trim(line.substr(0, colon)));
        const std::string value = Trim(line.substr(colon + 1));
        // If a header comes twice, the later value replaces the earlier one.
        r->headers[name] = value;
        if (name == "location") r->location = value;
    }
    return bytes;
}

// Collects body bytes until InternetReadFile takes them. Data can arrive here while
// HttpSendRequestA is still driving, since one curl step may deliver both headers and body.
std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* r = static_cast<InetObject*>(user);
    // Once everything was handed out, the buffer starts again from empty, so a long download read
    // piece by piece does not pile up in memory.
    if (r->bodyOffset == r->body.size()) {
        r->body.clear();
        r->bodyOffset = 0;
    }
    r->body.append(data, size * count);
    // curl treats any count other than the one it passed in as a write error and ends the
    // transfer.
    return size * count;
}

// A nonzero return makes curl abort with CURLE_ABORTED_BY_CALLBACK, so a close also takes effect
// inside curl_multi_perform and not just between polls.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<InetObject*>(user)->Closed() ? 1 : 0;
}

DWORD ErrorOf(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return ERROR_INTERNET_NAME_NOT_RESOLVED;
        case CURLE_COULDNT_CONNECT:
            return ERROR_INTERNET_CANNOT_CONNECT;
        case CURLE_OPERATION_TIMEDOUT:
            return ERROR_INTERNET_TIMEOUT;
        case CURLE_ABORTED_BY_CALLBACK:
            return ERROR_INTERNET_OPERATION_CANCELLED;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
            return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return ERROR_INTERNET_INVALID_URL;
        // Whatever has no closer match ends up here, for instance a redirect chain longer than the
        // limit set in HttpSendRequestA.
        default:
            return ERROR_INTERNET_CONNECTION_ABORTED;
    }
}

// Runs the transfer until `ready` holds or it ends. False (with the error set) when the handle
// was closed meanwhile.
template <typename Ready>
bool Drive(InetObject& r, Ready ready) {
    // ready is tested first, so data already in the buffer is handed out without touching the
    // network. The transfer moves forward only while some call is inside this loop; between calls
    // it rests.
    while (!ready()) {
        if (r.Closed()) {
            SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
            return false;
        }
        // True here means the transfer ended without ready coming true. Callers have to test their
        // own condition again and look at result. The close check stands before this one, so an
        // abort caused by a close is reported as cancelled.
        if (r.transferDone) return true;
        int running = 0;
        curl_multi_perform(r.multi, &running);
        int queued = 0;
        // The queue is emptied after each step, because this message is the one place where curl
        // gives the transfer's final result.
        while (CURLMsg* message = curl_multi_info_read(r.multi, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                r.transferDone = true;
                r.result = message->data.result;
            }
        }
        // Goes back to the top to leave the loop at once, where polling would first wait up to 50
        // ms for nothing.
        if (r.transferDone || ready()) continue;
        curl_multi_poll(r.multi, nullptr, 0, 50, nullptr);
    }
    return true;
}

// "::1" becomes "[::1]", since its colons would otherwise run into the port that follows. A name
// without a colon, or one already in brackets, passes unchanged.
std::string HostForUrl(const std::string& host) {
    // An IPv6 literal needs its brackets back.
    if (host.find(':') != std::string::npos && (host.empty() || host[0] != '[')) {
        return "[" + host + "]";
    }
    return host;
}

}  // namespace

HINTERNET InternetOpenA(LPCSTR agent, DWORD accessType, LPCSTR proxy, LPCSTR, DWORD) {
    if (accessType != INTERNET_OPEN_TYPE_PRECONFIG && accessType != INTERNET_OPEN_TYPE_DIRECT &&
        accessType != INTERNET_OPEN_TYPE_PROXY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The proxy type makes no sense without a proxy name, and the assignment to session->proxy
    // below relies on the pointer not being null.
    if (accessType == INTERNET_OPEN_TYPE_PROXY && (proxy == nullptr || *proxy == '\0')) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Each request hangs below a session, so doing the setup here puts it before any other use of
    // curl in this code.
    InitCurlOnce();
    auto session = std::make_shared<InetObject>(Kind::Session);
    session->agent = agent ? agent : "";
    session->accessType = accessType;
    if (accessType == INTERNET_OPEN_TYPE_PROXY) session->proxy = proxy;
    return Register(std::move(session));
}

// Only records where to connect. Nothing goes over the network until HttpSendRequestA, so an
// unknown host name is not noticed here.
HINTERNET InternetConnectA(HINTERNET internet, LPCSTR serverName, INTERNET_PORT port,
                           LPCSTR userName, LPCSTR password, DWORD service, DWORD, DWORD_PTR) {
    std::shared_ptr<InetObject> session = Find(internet, Kind::Session);
    if (!session) return nullptr;
    if (service != INTERNET_SERVICE_HTTP || serverName == nullptr || *serverName == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto connection = std::make_shared<InetObject>(Kind::Connection);
    connection->parent = session;
    connection->host = serverName;
    connection->port = port;
    connection->user = userName ? userName : "";
    connection->password = password ? password : "";
    return Register(std::move(connection));
}

// Stores the verb, path and flags for the later send. A missing verb becomes GET and a missing
// path "/".
HINTERNET HttpOpenRequestA(HINTERNET connection, LPCSTR verb, LPCSTR objectName, LPCSTR, LPCSTR,
                           LPCSTR*, DWORD flags, DWORD_PTR) {
    std::shared_ptr<InetObject> parent = Find(connection, Kind::Connection);
    if (!parent) return nullptr;
    auto request = std::make_shared<InetObject>(Kind::Request);
    request->parent = parent;
    request->method = verb && *verb ? verb : "GET";
    request->path = objectName && *objectName ? objectName : "/";
    // The URL is built as host, port and path run together, so "a.txt" needs its slash or it would
    // stick to the port number.
    if (request->path[0] != '/') request->path = "/" + request->path;
    request->flags = flags;
    return Register(std::move(request));
}

// Builds the curl transfer from the request and its two parents, then drives it until the final
// headers are in. The body is left for InternetReadFile, so TRUE says that a response began, not
// that it arrived whole, and an HTTP error status such as 404 also gives TRUE.
BOOL HttpSendRequestA(HINTERNET handle, LPCSTR headers, DWORD headersLength, LPVOID optional,
                      DWORD optionalLength) {
    std::shared_ptr<InetObject> request = Find(handle, Kind::Request);
    if (!request) return FALSE;
    InetObject& r = *request;
    if (r.sent) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    r.sent = true;
    const InetObject& connection = *r.parent;
    const InetObject& session = *connection.parent;
    const bool secure = (r.flags & INTERNET_FLAG_SECURE) != 0;
    INTERNET_PORT port = connection.port;
    // A connection opened without a port takes the scheme's default here, because only the
    // request's flags tell whether it is secure.
    if (port == INTERNET_INVALID_PORT_NUMBER)
        port = secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
    const std::string url = std::string(secure ? "https://" : "http://") +
                            HostForUrl(connection.host) + ":" + std::to_string(port) + r.path;

    r.easy = curl_easy_init();
    r.multi = curl_multi_init();
    if (r.easy == nullptr || r.multi == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    CURL* e = r.easy;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    // Limits both the first URL and any redirect target to HTTP and HTTPS, whatever other
    // protocols libcurl was built with.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for its timeouts, which do not go well with several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, session.agent.c_str());
    // An empty proxy string tells curl to use none, even if the environment names one. With the
    // preconfigured type nothing is set, so curl's own lookup of the environment applies.
    if (session.accessType == INTERNET_OPEN_TYPE_DIRECT) {
        curl_easy_setopt(e, CURLOPT_PROXY, "");
    } else if (session.accessType == INTERNET_OPEN_TYPE_PROXY) {
        curl_easy_setopt(e, CURLOPT_PROXY, session.proxy.c_str());
    }
    if (!connection.user.empty()) {
        curl_easy_setopt(e, CURLOPT_USERNAME, connection.user.c_str());
        curl_easy_setopt(e, CURLOPT_PASSWORD, connection.password.c_str());
    }
    if ((r.flags & INTERNET_FLAG_NO_AUTO_REDIRECT) == 0) {
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    }
    if (r.flags & INTERNET_FLAG_IGNORE_CERT_CN_INVALID)
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
    // Covers the connecting phase only. The transfer as a whole has no time limit, so a long
    // download may go on as long as bytes keep coming.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 60L);
    // A server that stops sending for a minute has gone.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, 60L);

    if (headers != nullptr) {
        // A length of -1 means the header text ends at its zero byte.
        const std::size_t length =
            headersLength == static_cast<DWORD>(-1) ? std::strlen(headers) : headersLength;
        const std::string all(headers, length);
        std::size_t start = 0;
        while (start < all.size()) {
            std::size_t end = all.find("\r\n", start);
            if (end == std::string::npos) end = all.size();
            const std::string line = Trim(all.substr(start, end - start));
            if (!line.empty()) r.headerList = curl_slist_append(r.headerList, line.c_str());
            // Steps over the "\r\n". For "A: 1\r\nB: 2", 10 characters long, start goes 0, 6, 12;
            // the last value lies past the end and stops the loop, so a final line needs no line
            // end.
            start = end + 2;
        }
    }
    const std::string method = r.method;
    if (method == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        // Every verb other than GET and HEAD goes out as a POST underneath, which is what carries
        // the optional data. For GET and HEAD that data is not sent.
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        // The size must be set before the data: curl copies the bytes in the next call and would
        // otherwise measure them with strlen, cutting binary data at its first zero.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE,
                         static_cast<long>(optional ? optionalLength : 0));
        curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS,
                         optional ? static_cast<const char*>(optional) : "");
        // Replaces just the word in the request line, so a PUT goes out as PUT with the body set
        // up above.
        if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
        // Windows sends the body at once, without waiting for "100 Continue".
        r.headerList = curl_slist_append(r.headerList, "Expect:");
    }
    if (r.headerList) curl_easy_setopt(e, CURLOPT_HTTPHEADER, r.headerList);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &r);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &r);
    // curl calls the progress function only when this is switched off, and without it OnProgress
    // would have no effect.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &r);
    curl_multi_add_handle(r.multi, e);
    // Published only now that the multi handle is set up. From here on InternetCloseHandle may
    // wake the poll from another thread.
    r.wakeTarget.store(r.multi);

    if (!Drive(r, [&r] { return r.headersDone; })) return FALSE;
    // Drive also returns true when the transfer ended early, so the headers have to be checked
    // again.
    if (!r.headersDone) {
        // Ended before a whole response arrived.
        SetLastError(r.result == CURLE_OK ? ERROR_INTERNET_CONNECTION_ABORTED : ErrorOf(r.result));
        return FALSE;
    }
    return TRUE;
}

// Answers from what OnHeader stored about the last response, without network traffic. It knows the
// status code and the content length; other queries get the header-not-found error.
BOOL HttpQueryInfoA(HINTERNET handle, DWORD infoLevel, LPVOID buffer, LPDWORD length, LPDWORD) {
    std::shared_ptr<InetObject> request = Find(handle, Kind::Request);
    if (!request) return FALSE;
    if (length == nullptr || !request->headersDone) {
        SetLastError(request->headersDone ? ERROR_INVALID_PARAMETER : ERROR_HTTP_HEADER_NOT_FOUND);
        return FALSE;
    }
    std::string text;
    // The low 16 bits name the wanted item and the high bits carry modifiers such as the number
    // flag.
    switch (infoLevel & 0xFFFF) {
        case HTTP_QUERY_STATUS_CODE:
            text = std::to_string(request->status);
            break;
        case HTTP_QUERY_CONTENT_LENGTH: {
            auto it = request->headers.find("content-length");
            if (it == request->headers.end()) {
                SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
                return FALSE;
            }
            text = it->second;
            break;
        }
        default:
            SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
            return FALSE;
    }
    if (infoLevel & HTTP_QUERY_FLAG_NUMBER) {
        if (buffer == nullptr || *length < sizeof(DWORD)) {
            *length = sizeof(DWORD);
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        const DWORD value = static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 10));
        // Copied bytewise because the caller's buffer need not be aligned for a DWORD.
        std::memcpy(buffer, &value, sizeof value);
        *length = sizeof(DWORD);
        return TRUE;
    }
    // The length counts the closing zero when the buffer is too small but not on success. For
    // status "200" a short buffer gets 4 back, and a big enough one gets 3.
    if (buffer == nullptr || *length < text.size() + 1) {
        *length = static_cast<DWORD>(text.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    *length = static_cast<DWORD>(text.size());
    return TRUE;
}

// Hands out what is buffered, waiting for the network only when nothing is. It may give fewer
// bytes than asked, so callers loop until it returns TRUE with zero bytes read, which marks the
// end of the body.
BOOL InternetReadFile(HINTERNET handle, LPVOID buffer, DWORD bytes, LPDWORD bytesRead) {
    std::shared_ptr<InetObject> request = Find(handle, Kind::Request);
    if (!request) return FALSE;
    if (bytesRead == nullptr || (buffer == nullptr && bytes != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *bytesRead = 0;
    InetObject& r = *request;
    // Before a successful send there may be no multi handle for Drive to work with.
    if (!r.headersDone) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!Drive(r, [&r] { return r.bodyOffset < r.body.size(); })) return FALSE;
    const std::size_t available = r.body.size() - r.bodyOffset;
    // An error is looked at only once the buffer is empty, so bytes that arrived before a failure
    // still reach the caller first.
    if (available == 0) {
        // The body has ended: cleanly, or cut off. A server that closed the connection before the
        // length it announced ends the body like any other end, as Windows' wininet does: only
        // the caller, comparing the bytes with the length, can tell.
        if (r.result != CURLE_OK && r.result != CURLE_PARTIAL_FILE) {
            SetLastError(ErrorOf(r.result));
            return FALSE;
        }
        return TRUE;
    }
    // With 1000 bytes waiting, a request for 4096 gets 1000; a request for 300 gets 300 and leaves
    // 700 for the next call.
    const std::size_t count = std::min<std::size_t>(available, bytes);
    std::memcpy(buffer, r.body.data() + r.bodyOffset, count);
    r.bodyOffset += count;
    *bytesRead = static_cast<DWORD>(count);
    return TRUE;
}

BOOL InternetCloseHandle(HINTERNET handle) {
    // Declared outside the locked block so that, if this was the last reference, the curl cleanup
    // in the destructor runs after the table lock is released.
    std::shared_ptr<InetObject> object;
    {
        std::lock_guard<std::mutex> guard(gTableLock);
        auto it = gTable.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == gTable.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        object = std::move(it->second);
        gTable.erase(it);
        // Has to come before the wake-up, or the woken thread could find the flag still false and
        // go back to polling. Child handles stay in the table, but Closed() sees this flag through
        // their parent links.
        object->closed.store(true);
        // A transfer running on another thread wakes from its poll and sees the close; the multi
        // handle lives while that thread still holds the object.
        if (CURLM* multi = object->wakeTarget.load()) curl_multi_wakeup(multi);
    }
    return TRUE;
}

// Splits a URL into scheme, user, password, host, port, path and extra part. For each text part
// the caller asks for a copy with a buffer and its size, for a pointer into the URL with a null
// pointer and a nonzero length, or for nothing with length 0.
BOOL InternetCrackUrlA(LPCSTR url, DWORD urlLength, DWORD, URL_COMPONENTSA* c) {
    if (url == nullptr || c == nullptr || c->dwStructSize < sizeof(URL_COMPONENTSA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A length of 0 means the URL ends at its zero byte.
    const std::string text(url, urlLength == 0 ? std::strlen(url) : urlLength);
    const std::size_t schemeEnd = text.find("://");
    if (schemeEnd == std::string::npos || schemeEnd == 0) {
        SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
        return FALSE;
    }
    const std::string scheme = Lower(text.substr(0, schemeEnd));
    INTERNET_SCHEME kind = INTERNET_SCHEME_UNKNOWN;
    // Stays 0 for file and for schemes not known here, which are accepted and reported as
    // INTERNET_SCHEME_UNKNOWN.
    INTERNET_PORT defaultPort = 0;
    if (scheme == "http") {
        kind = INTERNET_SCHEME_HTTP;
        defaultPort = INTERNET_DEFAULT_HTTP_PORT;
    } else if (scheme == "https") {
        kind = INTERNET_SCHEME_HTTPS;
        defaultPort = INTERNET_DEFAULT_HTTPS_PORT;
    } else if (scheme == "ftp") {
        kind = INTERNET_SCHEME_FTP;
        defaultPort = 21;
    } else if (scheme == "file") {
        kind = INTERNET_SCHEME_FILE;
    }
    const std::size_t authorityStart = schemeEnd + 3;
    // The authority ends at the first of these characters, so an "@" or ":" further on in the path
    // or query is not mistaken for credentials or a port.
    std::size_t authorityEnd = text.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string::npos) authorityEnd = text.size();
    std::string authority = text.substr(authorityStart, authorityEnd - authorityStart);
    std::string user;
    std::string password;
    // The last "@" divides, so a password may contain one: "a:b@c@host" gives user "a", password
    // "b@c" and host "host".
    const std::size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        const std::string credentials = authority.substr(0, at);
        authority = authority.substr(at + 1);
        const std::size_t colon = credentials.find(':');
        user = credentials.substr(0, colon);
        if (colon != std::string::npos) password = credentials.substr(colon + 1);
    }
    std::string host = authority;
    INTERNET_PORT port = defaultPort;
    std::size_t portColon = std::string::npos;
    // An IPv6 literal is full of colons, so its port is looked for after the bracket. "[::1]:8080"
    // gives host "::1" and port 8080; HostForUrl puts the brackets back later.
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos) {
            SetLastError(ERROR_INTERNET_INVALID_URL);
            return FALSE;
        }
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') {
                SetLastError(ERROR_INTERNET_INVALID_URL);
                return FALSE;
            }
            portColon = close + 1;
        }
    } else {
        portColon = authority.find(':');
        if (portColon != std::string::npos) host = authority.substr(0, portColon);
    }
    if (portColon != std::string::npos) {
        const std::string digits = authority.substr(portColon + 1);
        // The order of the tests matters: with one to five digits assured, stoul cannot throw.
        // "host:" with nothing after the colon is refused, and so is 65536.
        if (digits.empty() || digits.size() > 5 ||
            digits.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(digits) > 65535) {
            SetLastError(ERROR_INTERNET_INVALID_URL);
            return FALSE;
        }
        port = static_cast<INTERNET_PORT>(std::stoul(digits));
    }
    // A file URL may go without a host, as when three slashes follow the colon.
    if (host.empty() && kind != INTERNET_SCHEME_FILE) {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return FALSE;
    }
    const std::string rest = text.substr(authorityEnd);
    std::size_t extraStart = rest.find_first_of("?#");
    if (extraStart == std::string::npos) extraStart = rest.size();
    std::string path = rest.substr(0, extraStart);
    std::string extra = rest.substr(extraStart);
    // A caller that does not ask for the extra part gets it with the path. "/a?b=1" is split into
    // "/a" and "?b=1" when it is asked for, and stays whole otherwise.
    if (c->dwExtraInfoLength == 0) {
        path += extra;
        extra.clear();
    }

    // Ties each output pointer and length to its value, so that the two loops below treat all six
    // parts alike.
    struct Part {
        LPSTR* pointer;
        DWORD* length;
        const std::string* value;
        std::size_t offset;  // where the value starts in the URL, for pointer answers
    };
    const std::size_t hostOffset = text.find(host, authorityStart);
    const Part parts[] = {
        {&c->lpszScheme, &c->dwSchemeLength, &scheme, 0},
        {&c->lpszHostName, &c->dwHostNameLength, &host, hostOffset},
        {&c->lpszUserName, &c->dwUserNameLength, &user, authorityStart},
        {&c->lpszPassword, &c->dwPasswordLength, &password,
         authorityStart + (user.empty() ? 0 : user.size() + 1)},
        {&c->lpszUrlPath, &c->dwUrlPathLength, &path, authorityEnd},
        {&c->lpszExtraInfo, &c->dwExtraInfoLength, &extra, authorityEnd + extraStart},
    };
    // Buffers first, all checked before anything is written.
    for (const Part& p : parts) {
        // The copy needs room for the closing zero as well. The first part that does not fit gets
        // its needed size written back, and the call ends there.
        if (*p.pointer != nullptr && *p.length != 0 && *p.length < p.value->size() + 1) {
            *p.length = static_cast<DWORD>(p.value->size() + 1);
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
    }
    for (const Part& p : parts) {
        if (*p.length == 0) continue;
        // A copy ends in a zero byte, while a pointer answer leads into the caller's own URL,
        // where nothing ends the part: it must be read by its length and is good only as long as
        // that URL. The scheme is in lower case in a copy but as written in a pointer answer.
        if (*p.pointer != nullptr) {
            std::memcpy(*p.pointer, p.value->c_str(), p.value->size() + 1);
        } else {
            *p.pointer = const_cast<LPSTR>(url) + std::min(p.offset, text.size());
        }
        *p.length = static_cast<DWORD>(p.value->size());
    }
    c->nScheme = kind;
    c->nPort = port;
    return TRUE;
}

namespace {

const ModuleExports kExports("wininet.dll", {{"InternetOpenA", Export(&InternetOpenA)},
                                             {"InternetConnectA", Export(&InternetConnectA)},
                                             {"HttpOpenRequestA", Export(&HttpOpenRequestA)},
                                             {"HttpSendRequestA", Export(&HttpSendRequestA)},
                                             {"HttpQueryInfoA", Export(&HttpQueryInfoA)},
                                             {"InternetReadFile", Export(&InternetReadFile)},
                                             {"InternetCloseHandle", Export(&InternetCloseHandle)},
                                             {"InternetCrackUrlA", Export(&InternetCrackUrlA)}});

}  // namespace

}  // namespace platform::wininet
