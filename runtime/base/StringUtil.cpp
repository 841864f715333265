#include "runtime/base/StringUtil.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/HostPath.h"
#include "platform/Kernel32.h"
#include "platform/User32.h"
#include "runtime/base/GameFolderFiles.h"
#include "runtime/base/HostSystem.h"
#include "runtime/base/ShellMessages.h"
#include "runtime/base/TextConversion.h"
#include "runtime/dictionary/MessageDictionary.h"

namespace {

constexpr char kCodeByte = '\x01';

// Bytes of the code run at pos (which holds 0x01), cut at the end of the text.
std::size_t CodeRunLength(std::string_view text, std::size_t pos) {
    if (pos + 1 >= text.size()) return text.size() - pos;
    std::size_t length = static_cast<unsigned char>(text[pos + 1]) + std::size_t{1};
    return length < text.size() - pos ? length : text.size() - pos;
}

// Position just after the first ']' at or after pos, or the end of the text.
std::size_t AfterClosingBracket(std::string_view text, std::size_t pos) {
    std::size_t bracket = text.find(']', pos);
    return bracket == std::string_view::npos ? text.size() : bracket + 1;
}

// `find(from)` gives the next occurrence of search at or after from, or npos.
template <typename Char, typename Find>
std::basic_string<Char> ReplaceAll(std::basic_string_view<Char> text,
                                   std::basic_string_view<Char> search,
                                   std::basic_string_view<Char> replacement, Find find) {
    if (search.empty()) return std::basic_string<Char>(text);
    // Built in one pass: replacing in place would move the whole rest once per occurrence.
    std::basic_string<Char> out;
    std::size_t from = 0;
    for (std::size_t pos = find(0); pos != std::basic_string_view<Char>::npos; pos = find(from)) {
        out.append(text.substr(from, pos - from));
        out.append(replacement);
        from = pos + search.size();
    }
    out.append(text.substr(from));
    return out;
}

}  // namespace

// Removal where every byte is a search position (a needle of four bytes or more, or one that
// starts a code run): the kept text is a stack, with the matcher's state after each kept byte, so
// that a match completed by what follows a removal is found without searching again from the
// start. The next match after a removal is then the first that ends earliest, which for needles
// of one length is the leftmost.
std::string RemoveEveryPlainOccurrence(std::string_view text, std::string_view needle) {
    if (needle.empty()) return std::string(text);
    const std::size_t m = needle.size();
    std::vector<std::uint32_t> border(m, 0);
    for (std::size_t i = 1, k = 0; i < m; ++i) {
        while (k > 0 && needle[i] != needle[k]) k = border[k - 1];
        if (needle[i] == needle[k]) ++k;
        border[i] = static_cast<std::uint32_t>(k);
    }
    std::string out;
    out.reserve(text.size());
    std::vector<std::uint32_t> states;
    states.reserve(text.size() + 1);
    states.push_back(0);
    for (const char c : text) {
        std::size_t s = states.back();
        while (s > 0 && needle[s] != c) s = border[s - 1];
        if (needle[s] == c) ++s;
        out.push_back(c);
        states.push_back(static_cast<std::uint32_t>(s));
        if (s == m) {
            out.resize(out.size() - m);
            states.resize(states.size() - m);
        }
    }
    return out;
}

namespace {

// Removal for a needle of one to three bytes, which never matches inside a code run. The text is
// the kept part `out` followed by the part still to read (`pending`, a stack whose top comes
// first, then `text` from `next`). Each kept byte is marked as a search position, a code run's
// start, or a byte inside a run; after a removal the few search positions just before it are
// tried again, since the bytes after them changed.
std::string RemoveEveryShortOccurrence(std::string_view text, std::string_view needle) {
    enum Mark : std::uint8_t { kInsideRun, kSearchPosition, kRunStart };
    const std::size_t m = needle.size();
    std::string out;
    out.reserve(text.size());
    std::vector<std::uint8_t> marks;
    marks.reserve(text.size());
    std::string pending;
    std::size_t next = 0;
    const auto restSize = [&] { return pending.size() + (text.size() - next); };
    const auto restAt = [&](std::size_t j) {
        return j < pending.size() ? pending[pending.size() - 1 - j]
                                  : text[next + (j - pending.size())];
    };
    const auto at = [&](std::size_t k) { return k < out.size() ? out[k] : restAt(k - out.size()); };
    const auto size = [&] { return out.size() + restSize(); };
    const auto drop = [&](std::size_t n) {
        const std::size_t fromPending = std::min(n, pending.size());
        pending.resize(pending.size() - fromPending);
        next += n - fromPending;
    };
    const auto matchesAt = [&](std::size_t p) {
        if (p + m > size()) return false;
        for (std::size_t j = 0; j < m; ++j) {
            if (at(p + j) != needle[j]) return false;
        }
        return true;
    };
    for (;;) {
        const std::size_t p = out.size();
        if (p + m > size()) break;
        if (restAt(0) == kCodeByte) {
            const std::size_t rest = restSize();
            const std::size_t length =
                rest <= 1 ? rest
                          : std::min<std::size_t>(
                                static_cast<unsigned char>(restAt(1)) + std::size_t{1}, rest);
            for (std::size_t j = 0; j < length; ++j) {
                out.push_back(restAt(j));
                marks.push_back(j == 0 ? kRunStart : kInsideRun);
            }
            drop(length);
            continue;
        }
        if (!matchesAt(p)) {
            out.push_back(restAt(0));
            marks.push_back(kSearchPosition);
            drop(1);
            continue;
        }
        drop(m);
        // The removal may complete a match at a search position just before it, or change the
        // byte a run's length was read from (a run of one byte reads the byte after it).
        for (bool again = true; again;) {
            again = false;
            const std::size_t end = out.size();
            for (std::size_t q = end >= m - 1 ? end - (m - 1) : 0; q < end; ++q) {
                if (marks[q] == kSearchPosition && matchesAt(q)) {
                    const std::size_t kept = end - q;
                    out.resize(q);
                    marks.resize(q);
                    drop(m - kept);
                    again = true;
                    break;
                }
            }
            if (!again && !out.empty() && marks.back() == kRunStart) {
                pending.push_back(out.back());
                out.pop_back();
                marks.pop_back();
            }
        }
    }
    if (!pending.empty()) out.append(pending.rbegin(), pending.rend());
    out.append(text.substr(next));
    return out;
}

void Replace(std::string& text, std::string_view search, std::string_view replacement) {
    text = ReplaceAllText(text, search, replacement);
}

}  // namespace

// Crochemore and Perrin's two-way search: the needle is cut at a critical position, its right part
// compared left to right and then its left part right to left, and the shifts never let a byte of
// the text be compared more than a few times, so a search is linear in the text and the needle
// (a plain find compares the whole needle again at each position: a 1 MiB text searched for half
// of it took seconds). Where nothing is remembered of the last position, the text's byte under the
// needle's last byte first skips the positions where that byte could not stand.
CodedTextSearch::CodedTextSearch(std::string_view needle) : needle_(needle) {
    const auto* n = reinterpret_cast<const unsigned char*>(needle.data());
    const std::size_t l = needle.size();
    if (l == 0) return;
    for (std::size_t i = 0; i < l; ++i) {
        bytesPresent_[n[i] >> 6] |= std::uint64_t{1} << (n[i] & 63);
        lastAt_[n[i]] = i + 1;
    }
    // The maximal suffix of the needle under one byte order and under the opposite one; the later
    // of the two starts gives the critical factorisation. Positions count from -1 (all ones).
    const auto maximalSuffix = [&](bool greater, std::size_t& period) {
        std::size_t ip = SIZE_MAX, jp = 0, k = 1;
        period = 1;
        while (jp + k < l) {
            const unsigned char a = n[ip + k], b = n[jp + k];
            if (a == b) {
                if (k == period) {
                    jp += period;
                    k = 1;
                } else {
                    ++k;
                }
            } else if (greater ? a > b : a < b) {
                jp += k;
                k = 1;
                period = jp - ip;
            } else {
                ip = jp++;
                k = period = 1;
            }
        }
        return ip;
    };
    std::size_t period = 1, oppositePeriod = 1;
    std::size_t critical = maximalSuffix(true, period);
    const std::size_t opposite = maximalSuffix(false, oppositePeriod);
    if (opposite + 1 > critical + 1) {
        critical = opposite;
        period = oppositePeriod;
    }
    critical_ = critical;
    if (std::memcmp(n, n + period, critical + 1) != 0) {
        // Not periodic: any shift up to the longer part is safe.
        period_ = std::max(critical + 1, l - critical - 1) + 1;
        periodicKeep_ = 0;
    } else {
        period_ = period;
        periodicKeep_ = l - period;
    }
}

std::size_t CodedTextSearch::FindPlain(std::string_view text, std::size_t from) const {
    const std::size_t l = needle_.size();
    if (l == 0 || from > text.size()) return std::string_view::npos;
    const auto* n = reinterpret_cast<const unsigned char*>(needle_.data());
    const auto* h = reinterpret_cast<const unsigned char*>(text.data()) + from;
    const auto* end = reinterpret_cast<const unsigned char*>(text.data()) + text.size();
    // The needle's first `kept` bytes are known to match at h.
    std::size_t kept = 0;
    for (;;) {
        if (static_cast<std::size_t>(end - h) < l) return std::string_view::npos;
        if (kept == 0) {
            const unsigned char last = h[l - 1];
            if (!(bytesPresent_[last >> 6] & (std::uint64_t{1} << (last & 63)))) {
                h += l;
                continue;
            }
            if (const std::size_t skip = l - lastAt_[last]; skip != 0) {
                h += skip;
                continue;
            }
        }
        std::size_t k = std::max(critical_ + 1, kept);
        while (k < l && n[k] == h[k]) ++k;
        if (k < l) {
            h += k - critical_;
            kept = 0;
            continue;
        }
        k = critical_ + 1;
        while (k > kept && n[k - 1] == h[k - 1]) --k;
        if (k <= kept) {
            return static_cast<std::size_t>(h -
                                            reinterpret_cast<const unsigned char*>(text.data()));
        }
        h += period_;
        kept = periodicKeep_;
    }
}

int CodedTextSearch::Find(std::string_view text, int start) const {
    const std::string_view needle = needle_;
    if (needle.empty() || start < 0) return -1;
    std::size_t pos = static_cast<std::size_t>(start);
    if (needle.size() > 3) {
        const std::size_t found = FindPlain(text, pos);
        return found == std::string_view::npos || found > static_cast<std::size_t>(INT32_MAX)
                   ? -1
                   : static_cast<int>(found);
    }
    const bool needleIsCode = needle[0] == kCodeByte;
    while (pos + needle.size() <= text.size()) {
        if (text[pos] == kCodeByte && !needleIsCode) {
            pos += CodeRunLength(text, pos);
            continue;
        }
        if (text.compare(pos, needle.size(), needle) == 0) return static_cast<int>(pos);
        ++pos;
    }
    return -1;
}

int FindInCodedText(std::string_view text, std::string_view needle, int start) {
    if (needle.empty() || start < 0) return -1;
    return CodedTextSearch(needle).Find(text, start);
}

bool CodedTextStartsWith(std::string_view text, std::string_view needle) {
    if (needle.empty() || needle.size() > text.size()) return false;
    // A short needle never matches where a code run starts, unless it starts one itself.
    if (needle.size() <= 3 && text[0] == kCodeByte && needle[0] != kCodeByte) return false;
    return text.compare(0, needle.size(), needle) == 0;
}

std::string StripTextCodes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != kCodeByte) {
            out += text[i++];
            continue;
        }
        const int code = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : -1;
        if (code == 1) {
            out += '\\';
            i += 3;
            continue;
        }
        i += CodeRunLength(text, i);
        if (code == 9) {
            std::size_t comma = text.find(',', i);
            if (comma == std::string_view::npos) comma = text.size();
            out.append(text.substr(i, comma - i));
            i = comma < text.size() ? AfterClosingBracket(text, comma) : comma;
        } else if (code == 23 || code == 34) {
            i = AfterClosingBracket(text, i);
        }
    }
    return out;
}

std::string ReplaceAllText(std::string_view text, std::string_view search,
                           std::string_view replacement) {
    const CodedTextSearch plain(search);
    return ReplaceAll(text, search, replacement,
                      [&](std::size_t from) { return plain.FindPlain(text, from); });
}

std::string RemoveEveryCodedOccurrence(std::string_view text, std::string_view needle) {
    if (needle.empty()) return std::string(text);
    if (needle.size() > 3 || needle[0] == kCodeByte)
        return RemoveEveryPlainOccurrence(text, needle);
    return RemoveEveryShortOccurrence(text, needle);
}

std::size_t CountCodedOccurrences(std::string_view text, std::string_view needle) {
    if (needle.empty() || text.size() > static_cast<std::size_t>(INT32_MAX)) return 0;
    std::size_t count = 0;
    const CodedTextSearch search(needle);
    for (int at = search.Find(text, 0); at >= 0;
         at = search.Find(text, at + static_cast<int>(needle.size()))) {
        ++count;
    }
    return count;
}

std::string ReplaceEveryCodedOccurrence(std::string_view text, std::string_view needle,
                                        std::string_view replacement) {
    if (needle.empty() || text.size() > static_cast<std::size_t>(INT32_MAX)) {
        return std::string(text);
    }
    std::string result;
    std::size_t from = 0;
    // The search after a replacement starts right after it, which in the text as it was is right
    // after the occurrence: the rest of the text is the same.
    const CodedTextSearch search(needle);
    for (int at = search.Find(text, 0); at >= 0; at = search.Find(text, static_cast<int>(from))) {
        const auto found = static_cast<std::size_t>(at);
        result.append(text.substr(from, found - from));
        result.append(replacement);
        from = found + needle.size();
    }
    result.append(text.substr(from));
    return result;
}

std::u16string ReplaceAllTextWide(std::u16string_view text, std::u16string_view search,
                                  std::u16string_view replacement) {
    return ReplaceAll(text, search, replacement,
                      [&](std::size_t from) { return text.find(search, from); });
}

const char* IntToTempString(int value) {
    thread_local std::array<std::array<char, 256>, 10> buffers{};
    thread_local std::size_t index = 0;
    index = (index + 1) % buffers.size();
    std::snprintf(buffers[index].data(), buffers[index].size(), "%d", value);
    return buffers[index].data();
}

std::string EncodeBase64(const void* bytes, std::size_t count) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    if (bytes == nullptr || count == 0) return out;
    const auto* in = static_cast<const unsigned char*>(bytes);
    out.reserve((count + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        std::uint32_t group = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) |
                              std::uint32_t{in[i + 2]};
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += kAlphabet[(group >> 6) & 63];
        out += kAlphabet[group & 63];
    }
    if (std::size_t rest = count - i; rest > 0) {
        std::uint32_t group = std::uint32_t{in[i]} << 16;
        if (rest == 2) group |= std::uint32_t{in[i + 1]} << 8;
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string EncodeUrlForm(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        bool keep = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                    (byte >= '0' && byte <= '9') || byte == '&' || byte == '*' || byte == '-' ||
                    byte == '.' || byte == '=' || byte == '_';
        if (keep) {
            out += c;
        } else if (byte == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

namespace {
std::string& GameFolderOverride() {
    static std::string folder;
    return folder;
}
}  // namespace

void SetGameFolder(const std::string& folder) {
    GameFolderOverride() = folder;
}

namespace {

// Whether a path starts with a drive letter and its ':' ("C:\Games", "c:/x", "D:data").
bool StartsWithDrive(std::string_view path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// The length of the root a full path starts with, its separators read as "/": 1 for "/" (on
// Windows also a drive's root or a network share), 3 for a drive's root ("C:/"); 0 for any other
// path, which names a place only from a folder.
std::size_t FullPathRootLength(std::string_view path) {
    if (!path.empty() && path[0] == '/') return 1;
    if (StartsWithDrive(path) && path.size() > 2 && path[2] == '/') return 3;
    return 0;
}

}  // namespace

std::string PathFromFolder(const std::string& base, const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
#ifdef _WIN32
    // Windows names a full path by its drive ("C:\Games\x", or "C:x" from that drive's current
    // folder) or from the drive's root or a network share ("\\server\x"); put after the game
    // folder, such a path named nothing.
    if (!path.empty() && path[0] == '\\') return path;
    if (StartsWithDrive(path)) return path;
#endif
    return base + path;
}

namespace {

char UpperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

}  // namespace

std::string PlainSpelling(std::string path) {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() < 4 || !separator(path[0]) || !separator(path[1]) ||
        (path[2] != '?' && path[2] != '.') || !separator(path[3])) {
        return path;
    }
    path.erase(0, 4);
    if (path.size() >= 4 && UpperAscii(path[0]) == 'U' && UpperAscii(path[1]) == 'N' &&
        UpperAscii(path[2]) == 'C' && separator(path[3])) {
        path.erase(0, 3);
        path.insert(0, 1, path[0]);  // "UNC\server" -> "\\server"
    }
    return path;
}

namespace {

// The full form of a path, its separators read as "/", its "." and ".." steps resolved no higher
// than its root and every folder ended by "/"; empty when its text does not place it. On Windows
// one folder has many full spellings, all brought to one form here: past the name parser
// ("\\?\C:\x", "\\?\UNC\server\share\x") and from a drive's current folder ("C:x"), which is
// `current`'s folder when `current` (a full form) lies on that drive; a network share's server and
// share name are its root, which ".." never leaves.
std::string FullForm(std::string path, [[maybe_unused]] const std::string& current) {
    std::replace(path.begin(), path.end(), '\\', '/');
    std::size_t root = FullPathRootLength(path);
#ifdef _WIN32
    path = PlainSpelling(std::move(path));
    if (StartsWithDrive(path) && (path.size() == 2 || path[2] != '/')) {
        if (current.empty() || UpperAscii(current[0]) != UpperAscii(path[0])) return {};
        path = current + path.substr(2);
    }
    root = FullPathRootLength(path);
    if (path.size() > 2 && path[0] == '/' && path[1] == '/' && path[2] != '/') {
        const std::size_t server = path.find('/', 2);
        const std::size_t share = server == std::string::npos ? server : path.find('/', server + 1);
        root = share == std::string::npos ? path.size() : share + 1;
    }
#endif
    if (root == 0) return {};
    std::vector<std::string> steps;
    for (std::size_t at = root; at <= path.size();) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        const std::string step = path.substr(at, end - at);
        if (step == "..") {
            if (!steps.empty()) steps.pop_back();
        } else if (!step.empty() && step != ".") {
            steps.push_back(step);
        }
        at = end + 1;
    }
    std::string result = path.substr(0, root);
    if (result.back() != '/') result += '/';
    for (const std::string& step : steps) result += step + "/";
    return result;
}

}  // namespace

std::string FolderSeenFrom(const std::string& base, const std::string& folder) {
    // Resolved by text, byte for byte: a name beyond ASCII must not pass through the system's
    // narrow code page. Both sides are brought to their full form, so that every spelling of a
    // folder in the base is named from it alike.
    const std::string root = FullForm(base, {});
    if (root.empty()) return folder;
    const std::string seen = FullForm(folder, root);
    if (seen.size() < root.size() ||
        !std::equal(root.begin(), root.end(), seen.begin(),
                    [](char a, char b) { return UpperAscii(a) == UpperAscii(b); })) {
        return folder;
    }
    return seen.substr(root.size());
}

std::u16string GetExeFolderWide() {
    if (!GameFolderOverride().empty()) return ConvertUtf8ToWide(GameFolderOverride().c_str());
    std::u16string folder = host::WholeModulePath([](char16_t* buffer, std::uint32_t size) {
        return static_cast<std::uint32_t>(
            platform::kernel32::GetModuleFileNameW(nullptr, buffer, size));
    });
    std::size_t separator = folder.find_last_of(u"\\/");
    folder.erase(separator == std::u16string::npos ? 0 : separator + 1);
    return folder;
}

std::string GetExeFolderUtf8() {
    return ConvertWideToUtf8(GetExeFolderWide().c_str());
}

std::string CreateFolderChain(std::string_view relativePath, std::string_view baseFolder) {
    const std::string base(baseFolder);
    std::string path(relativePath);
    Replace(path, "\\", "/");
    Replace(path, "..", "");
    // With its climbs gone the path is below the base, never rooted.
    path.erase(0, path.find_first_not_of('/') == std::string::npos ? path.size()
                                                                   : path.find_first_not_of('/'));
    // The folders are made from the base folder as given, name by name, never through a link
    // (a game folder is a download that may hold "Save" -> elsewhere): the chain stops there. An
    // existing folder is no error; one spelt in another case is the same folder.
    if (!path.empty()) {
        const gamefolder::Fd root =
            gamefolder::OpenRoot(base.empty() ? std::string(".") : ReplaceAllText(base, "//", "/"));
        if (root.Valid()) gamefolder::MakeFolders(root.Get(), path, false);
    }
    if (!base.empty() && !host::ChangeFolder(base)) {
        // The base folder is gone: there is no better directory to stay in.
    }
    std::size_t last = path.rfind('/');
    return last == std::string::npos ? path : path.substr(last + 1);
}

bool IsSafeRelativePath(std::string_view path, int flag) {
    (void)flag;  // "../" and "..\" are refused whatever the flag
    if (path.size() > kLongestPathBytes) return false;
    if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return false;
    for (std::string_view bad : {"..", ":", "%", ".\\", "./"}) {
        if (path.find(bad) != std::string_view::npos) return false;
    }
    // Normalised, the path must never climb above the folder it starts in. With ".." refused
    // this holds already; the walk keeps the promise should the rules above ever be relaxed.
    int depth = 0;
    std::size_t from = 0;
    while (from <= path.size()) {
        std::size_t end = path.find_first_of("/\\", from);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(from, end - from);
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        from = end + 1;
    }
    return true;
}

bool WriteTextFile(std::string_view text, const char* path) {
    std::size_t zero = text.find('\0');
    if (zero != std::string_view::npos) text = text.substr(0, zero);
    if (path != nullptr && WriteTextModeFile(platform::ResolveHostPath(path).c_str(), text)) {
        return true;
    }
    // The path is the player's own and may be long: the box shows it whole.
    std::string format =
        TranslateMessageUtf8(u"%sに書き込めませんでした。\r\nアクセス権限などをご確認下さい。");
    std::string message = PrintfText(format.c_str(), path ? path : "");
    std::string caption = TranslateMessageUtf8(u"書き込みエラー");
    ShowShellMessageBox(ConvertUtf8ToWide(message.c_str()), ConvertUtf8ToWide(caption.c_str()));
    return false;
}

bool WriteTextModeFile(const char* path, std::string_view text) {
    // The game folder may hold a link by this name: it is refused, never written through.
    return gamefolder::WritePlayerFile(path, ReplaceAllText(text, "\n", "\r\n")) ==
           gamefolder::Result::Done;
}

bool CopyTextToClipboard(std::string_view text) {
    if (text.empty()) return false;
    if (!platform::user32::OpenClipboard(nullptr)) return false;
    std::u16string wide = platform::Utf8ToUtf16(text);
    // Room for the UTF-16 form of any UTF-8 text: at most one unit per byte, and a terminator.
    SIZE_T bytes = text.size() * 4 + 4;
    HGLOBAL block = platform::kernel32::GlobalAlloc(GMEM_FIXED, bytes);
    if (block == nullptr) {
        platform::user32::CloseClipboard();
        return false;
    }
    auto* units = static_cast<char16_t*>(platform::kernel32::GlobalLock(block));
    std::copy(wide.begin(), wide.end(), units);
    units[wide.size()] = 0;
    platform::kernel32::GlobalUnlock(block);
    platform::user32::EmptyClipboard();
    platform::user32::SetClipboardData(CF_UNICODETEXT, block);
    platform::user32::CloseClipboard();
    return true;
}

std::u16string ReadClipboardText() {
    if (!platform::user32::IsClipboardFormatAvailable(CF_UNICODETEXT) ||
        !platform::user32::OpenClipboard(nullptr)) {
        return {};
    }
    std::u16string text;
    if (HANDLE block = platform::user32::GetClipboardData(CF_UNICODETEXT)) {
        const auto* units = static_cast<const char16_t*>(platform::kernel32::GlobalLock(block));
        std::size_t max = platform::kernel32::GlobalSize(block) / 2, n = 0;
        while (units && n < max && units[n]) ++n;
        if (units) text.assign(units, n);
        platform::kernel32::GlobalUnlock(block);
    }
    platform::user32::CloseClipboard();
    return text;
}

std::int32_t ReadLeadingInt32(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = std::min<std::int64_t>(value * 10 + (text[i] - '0'), std::int64_t{INT32_MAX} + 1);
    }
    if (negative) value = -value;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

std::string FormatTextV(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (length > 0) {
        out.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(out.data(), out.size(), format, args);
        out.resize(static_cast<std::size_t>(length));
    }
    return out;
}

std::string PrintfText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = FormatTextV(format, args);
    va_end(args);
    return out;
}
