// wininet over libcurl against a local HTTP server: URL splitting, a whole request, and the
// cancel of a transfer by closing its handle from another thread.
#include "platform/WinInet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "LocalHttpServer.h"
#include "platform/Kernel32.h"
#include "platform/Modules.h"

using namespace platform::wininet;
using velk_test::HttpRequest;
using velk_test::HttpResponse;
using velk_test::LocalHttpServer;

namespace {

TEST(WinInetTest, UrlsSplitIntoTheirParts) {
    struct Case {
        const char* url;
        BOOL ok;
        INTERNET_SCHEME scheme;
        const char* host;
        INTERNET_PORT port;
        const char* path;  // the query stays in it when the extra part is not asked for
    };
    const Case cases[] = {
        {"http://example.com/a/b.txt?x=1#f", TRUE, INTERNET_SCHEME_HTTP, "example.com", 80,
         "/a/b.txt?x=1#f"},
        {"HTTPS://Example.com:8443", TRUE, INTERNET_SCHEME_HTTPS, "Example.com", 8443, ""},
        {"http://user:pw@h:1/p", TRUE, INTERNET_SCHEME_HTTP, "h", 1, "/p"},
        {"http://[::1]:8080/v6", TRUE, INTERNET_SCHEME_HTTP, "::1", 8080, "/v6"},
        {"ftp://h/f", TRUE, INTERNET_SCHEME_FTP, "h", 21, "/f"},
        {"http://h:99999/", FALSE, INTERNET_SCHEME_UNKNOWN, "", 0, ""},
        {"http://h:x/", FALSE, INTERNET_SCHEME_UNKNOWN, "", 0, ""},
        {"http:///nohost", FALSE, INTERNET_SCHEME_UNKNOWN, "", 0, ""},
        {"no scheme", FALSE, INTERNET_SCHEME_UNKNOWN, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        char host[64] = {};
        char path[64] = {};
        URL_COMPONENTSA parts{};
        parts.dwStructSize = sizeof parts;
        parts.lpszHostName = host;
        parts.dwHostNameLength = sizeof host;
        parts.lpszUrlPath = path;
        parts.dwUrlPathLength = sizeof path;
        ASSERT_EQ(InternetCrackUrlA(c.url, 0, 0, &parts), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(parts.nScheme, c.scheme);
        EXPECT_STREQ(host, c.host);
        EXPECT_EQ(parts.dwHostNameLength, std::strlen(c.host));
        EXPECT_EQ(parts.nPort, c.port);
        EXPECT_STREQ(path, c.path);
    }
    // Too small a buffer tells the size it needs and writes nothing.
    char tiny[4] = "abc";
    URL_COMPONENTSA parts{};
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = tiny;
    parts.dwHostNameLength = sizeof tiny;
    EXPECT_FALSE(InternetCrackUrlA("http://longhost/", 0, 0, &parts));
    EXPECT_EQ(platform::kernel32::GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(parts.dwHostNameLength, 9u);
    EXPECT_STREQ(tiny, "abc");
}

HttpResponse Answer(const HttpRequest& request) {
    HttpResponse r;
    if (request.target == "/cut") {
        r.body = std::string(50000, 'z');
        r.cutAfter = 100;
    } else if (request.target == "/stall") {
        r.body = std::string(50000, 'z');
        r.stallAfter = 100;
    } else if (request.target == "/moved") {
        r.status = 302;
        r.body = "moved away";
        r.extraHeaders = "Location: /other\r\n";
    } else if (request.target == "/post") {
        r.body = request.Header("Content-Type") + "|" + request.body;
    } else {
        r.status = 203;
        r.body = "body text";
    }
    return r;
}

struct Handles {
    HINTERNET internet = nullptr;
    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;
    ~Handles() {
        for (HINTERNET h : {request, connection, internet})
            if (h) InternetCloseHandle(h);
    }
};

// Reads a body to its end in pieces of `piece` bytes; every read must succeed.
std::string ReadWholeBody(HINTERNET request, DWORD piece) {
    std::string received;
    std::string chunk(piece, '\0');
    DWORD count = 0;
    do {
        if (!InternetReadFile(request, chunk.data(), piece, &count)) {
            ADD_FAILURE() << "a read failed after " << received.size() << " bytes";
            break;
        }
        received.append(chunk.data(), count);
    } while (count != 0);
    return received;
}

void Open(Handles& h, int port, const char* verb, const char* path) {
    h.internet = InternetOpenA("agent", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    ASSERT_NE(h.internet, nullptr);
    h.connection = InternetConnectA(h.internet, "127.0.0.1", static_cast<INTERNET_PORT>(port),
                                    nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    ASSERT_NE(h.connection, nullptr);
    h.request = HttpOpenRequestA(h.connection, verb, path, nullptr, nullptr, nullptr,
                                 INTERNET_FLAG_RELOAD, 0);
    ASSERT_NE(h.request, nullptr);
}

TEST(WinInetTest, ARequestGivesItsStatusLengthAndBody) {
    // The entry points are found by name, as the runtime binds them.
    HMODULE module = LoadLibraryA("WININET.DLL");
    ASSERT_NE(module, nullptr);
    for (const char* name :
         {"InternetOpenA", "InternetConnectA", "HttpOpenRequestA", "HttpSendRequestA",
          "HttpQueryInfoA", "InternetReadFile", "InternetCloseHandle", "InternetCrackUrlA"}) {
        EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
    }

    LocalHttpServer server(&Answer);
    Handles h;
    Open(h, server.port(), "POST", "/post");
    DWORD code = 0;
    DWORD size = sizeof code;
    EXPECT_FALSE(HttpQueryInfoA(h.request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code,
                                &size, nullptr));  // nothing sent yet
    const char headers[] = "Content-Type: text/x-test";
    char body[] = "payload";
    ASSERT_TRUE(HttpSendRequestA(h.request, headers, static_cast<DWORD>(-1), body, 7));
    ASSERT_TRUE(HttpQueryInfoA(h.request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code,
                               &size, nullptr));
    EXPECT_EQ(code, 200u);
    char text[8];
    DWORD textSize = 2;
    EXPECT_FALSE(HttpQueryInfoA(h.request, HTTP_QUERY_CONTENT_LENGTH, text, &textSize, nullptr));
    EXPECT_EQ(platform::kernel32::GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(textSize, 3u);  // "19" and its terminator
    textSize = sizeof text;
    ASSERT_TRUE(HttpQueryInfoA(h.request, HTTP_QUERY_CONTENT_LENGTH, text, &textSize, nullptr));
    EXPECT_STREQ(text, "19");
    EXPECT_EQ(ReadWholeBody(h.request, 5), "text/x-test|payload");
    char chunk[5];
    DWORD count = 0;
    EXPECT_EQ(server.Requests().back().Header("User-Agent"), "agent");

    // A handle closes once; after that every call on it fails cleanly.
    EXPECT_TRUE(InternetCloseHandle(h.request));
    EXPECT_FALSE(InternetCloseHandle(h.request));
    EXPECT_FALSE(InternetReadFile(h.request, chunk, sizeof chunk, &count));
    EXPECT_EQ(platform::kernel32::GetLastError(), ERROR_INVALID_HANDLE);
    h.request = nullptr;

    // A redirect is followed; another status is reported as it came, with the final answer's
    // length.
    Handles other;
    Open(other, server.port(), "GET", "/moved");
    ASSERT_TRUE(
        HttpSendRequestA(other.request, "Accept: */*\r\n\r\n", static_cast<DWORD>(-1), nullptr, 0));
    ASSERT_TRUE(HttpQueryInfoA(other.request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER,
                               &code, &size, nullptr));
    EXPECT_EQ(code, 203u);
    textSize = sizeof text;
    ASSERT_TRUE(HttpQueryInfoA(other.request, HTTP_QUERY_CONTENT_LENGTH, text, &textSize, nullptr));
    EXPECT_STREQ(text, "9");
    EXPECT_EQ(server.Requests().back().target, "/other");
}

TEST(WinInetTest, ABodyTheServerCutShortEndsAsWindowsEndsIt) {
    // Windows' wininet gives the bytes that came and then an end like any other: only the caller,
    // comparing them with the length, can tell.
    LocalHttpServer server(&Answer);
    Handles h;
    Open(h, server.port(), "GET", "/cut");
    ASSERT_TRUE(
        HttpSendRequestA(h.request, "Accept: */*\r\n\r\n", static_cast<DWORD>(-1), nullptr, 0));
    char text[16];
    DWORD textSize = sizeof text;
    ASSERT_TRUE(HttpQueryInfoA(h.request, HTTP_QUERY_CONTENT_LENGTH, text, &textSize, nullptr));
    EXPECT_STREQ(text, "50000");
    EXPECT_EQ(ReadWholeBody(h.request, 64), std::string(100, 'z'));
}

TEST(WinInetTest, ClosingTheHandleFromAnotherThreadCancelsARead) {
    LocalHttpServer server(&Answer);
    Handles h;
    Open(h, server.port(), "GET", "/stall");
    ASSERT_TRUE(HttpSendRequestA(h.request, nullptr, 0, nullptr, 0));
    char chunk[4096];
    DWORD count = 0;
    std::size_t received = 0;
    while (received < 100) {
        ASSERT_TRUE(InternetReadFile(h.request, chunk, sizeof chunk, &count));
        ASSERT_NE(count, 0u);
        received += count;
    }
    HINTERNET request = h.request;
    std::thread closer([request] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        InternetCloseHandle(request);
    });
    EXPECT_FALSE(InternetReadFile(request, chunk, sizeof chunk, &count));
    // Cancelled inside the read (or, on a machine so slow that the close came first, gone).
    const DWORD error = platform::kernel32::GetLastError();
    EXPECT_TRUE(error == ERROR_INTERNET_OPERATION_CANCELLED || error == ERROR_INVALID_HANDLE)
        << error;
    closer.join();
    // The close hung up on the server: the read did not wait for the server to give up.
    EXPECT_TRUE(server.StallsEndedByTheClient());
    h.request = nullptr;
}

}  // namespace
