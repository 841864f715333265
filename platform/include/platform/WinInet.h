// The HTTP part of "wininet.dll" that the download worker binds by name: open a session, connect,
// open and send a request, query its status and headers, read its body, close handles, and split
// a URL. Backed by libcurl.
//
// Handles are opaque numbers that are never reused, so a handle closed twice, or closed by one
// thread while another still uses it, fails cleanly. Closing a handle (from any thread) cancels
// whatever call is running on it or on its children: that call returns FALSE with
// ERROR_INTERNET_OPERATION_CANCELLED, which is how a caller stops a transfer.
//
// Proxy: INTERNET_OPEN_TYPE_PRECONFIG takes the system's settings (the http_proxy, https_proxy
// and no_proxy environment variables here), INTERNET_OPEN_TYPE_DIRECT goes direct whatever they
// say, INTERNET_OPEN_TYPE_PROXY goes through the given "host:port". Redirects are followed unless
// INTERNET_FLAG_NO_AUTO_REDIRECT is given. INTERNET_FLAG_IGNORE_CERT_CN_INVALID turns the host
// name check of a certificate off; INTERNET_FLAG_IGNORE_CERT_DATE_INVALID has no counterpart here
// and the certificate's dates are always checked.
#pragma once

#include "platform/WinTypes.h"

using HINTERNET = void*;
using INTERNET_PORT = WORD;

enum INTERNET_SCHEME : int {
    INTERNET_SCHEME_PARTIAL = -2,
    INTERNET_SCHEME_UNKNOWN = -1,
    INTERNET_SCHEME_DEFAULT = 0,
    INTERNET_SCHEME_FTP = 1,
    INTERNET_SCHEME_GOPHER = 2,
    INTERNET_SCHEME_HTTP = 3,
    INTERNET_SCHEME_HTTPS = 4,
    INTERNET_SCHEME_FILE = 5,
};

// The parts of a URL. A part whose pointer is set and whose length is non-zero is copied into
// that buffer (the length is its size in bytes; on return the text's length); a part with a null
// pointer and a non-zero length gets a pointer into the URL and its length; a length of zero
// leaves the part alone. When the extra information ("?..." and "#...") is not asked for, it
// stays part of the URL path.
struct URL_COMPONENTSA {
    DWORD dwStructSize;
    LPSTR lpszScheme;
    DWORD dwSchemeLength;
    INTERNET_SCHEME nScheme;
    LPSTR lpszHostName;
    DWORD dwHostNameLength;
    INTERNET_PORT nPort;
    LPSTR lpszUserName;
    DWORD dwUserNameLength;
    LPSTR lpszPassword;
    DWORD dwPasswordLength;
    LPSTR lpszUrlPath;
    DWORD dwUrlPathLength;
    LPSTR lpszExtraInfo;
    DWORD dwExtraInfoLength;
};

inline constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;
inline constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;
inline constexpr DWORD INTERNET_OPEN_TYPE_PROXY = 3;

inline constexpr INTERNET_PORT INTERNET_INVALID_PORT_NUMBER = 0;
inline constexpr INTERNET_PORT INTERNET_DEFAULT_HTTP_PORT = 80;
inline constexpr INTERNET_PORT INTERNET_DEFAULT_HTTPS_PORT = 443;
inline constexpr DWORD INTERNET_SERVICE_HTTP = 3;

inline constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000;
inline constexpr DWORD INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000;
inline constexpr DWORD INTERNET_FLAG_SECURE = 0x00800000;
inline constexpr DWORD INTERNET_FLAG_NO_AUTO_REDIRECT = 0x00200000;
inline constexpr DWORD INTERNET_FLAG_IGNORE_CERT_CN_INVALID = 0x00001000;
inline constexpr DWORD INTERNET_FLAG_IGNORE_CERT_DATE_INVALID = 0x00002000;

inline constexpr DWORD HTTP_QUERY_CONTENT_LENGTH = 5;
inline constexpr DWORD HTTP_QUERY_STATUS_CODE = 19;
inline constexpr DWORD HTTP_QUERY_FLAG_NUMBER = 0x20000000;

inline constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
inline constexpr DWORD ERROR_INTERNET_INVALID_URL = 12005;
inline constexpr DWORD ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
inline constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
inline constexpr DWORD ERROR_INTERNET_OPERATION_CANCELLED = 12017;
inline constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
inline constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
inline constexpr DWORD ERROR_INTERNET_CONNECTION_ABORTED = 12030;
inline constexpr DWORD ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157;
inline constexpr DWORD ERROR_HTTP_HEADER_NOT_FOUND = 12150;

namespace platform::wininet {

HINTERNET InternetOpenA(LPCSTR agent, DWORD accessType, LPCSTR proxy, LPCSTR proxyBypass,
                        DWORD flags);
HINTERNET InternetConnectA(HINTERNET internet, LPCSTR serverName, INTERNET_PORT port,
                           LPCSTR userName, LPCSTR password, DWORD service, DWORD flags,
                           DWORD_PTR context);
HINTERNET HttpOpenRequestA(HINTERNET connection, LPCSTR verb, LPCSTR objectName, LPCSTR version,
                           LPCSTR referrer, LPCSTR* acceptTypes, DWORD flags, DWORD_PTR context);
// Sends the request and waits for the final response's headers. `headersLength` (DWORD)-1 means
// zero-terminated headers; each "\r\n"-separated line is one header.
BOOL HttpSendRequestA(HINTERNET request, LPCSTR headers, DWORD headersLength, LPVOID optional,
                      DWORD optionalLength);
// HTTP_QUERY_STATUS_CODE and HTTP_QUERY_CONTENT_LENGTH, as text (`length` in bytes, on return the
// text's length without its terminator; too small a buffer gives ERROR_INSUFFICIENT_BUFFER and
// the size needed) or, with HTTP_QUERY_FLAG_NUMBER, as a DWORD.
BOOL HttpQueryInfoA(HINTERNET request, DWORD infoLevel, LPVOID buffer, LPDWORD length,
                    LPDWORD index);
// Reads up to `bytes` of the body; 0 bytes read with TRUE is the end of the body.
BOOL InternetReadFile(HINTERNET file, LPVOID buffer, DWORD bytes, LPDWORD bytesRead);
BOOL InternetCloseHandle(HINTERNET handle);
BOOL InternetCrackUrlA(LPCSTR url, DWORD urlLength, DWORD flags, URL_COMPONENTSA* components);

}  // namespace platform::wininet
