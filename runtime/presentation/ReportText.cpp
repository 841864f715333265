/*
 * Looks a message up in the dictionary and, on a miss, encodes the UTF-16 key itself as UTF-8.
 */
#include "runtime/presentation/ReportText.h"

#include "runtime/dictionary/MessageDictionary.h"

namespace report_text {

std::string Message(const char16_t* japanese) {
    const std::string text = TranslateMessageUtf8(japanese);
    if (text != kMessageErrorString) return text;
    std::string utf8;
    for (const char16_t* p = japanese; *p != 0; ++p) {
        char32_t c = *p;
        // At the last unit p[1] is the terminating 0, which fails the range test, so no pair
        // reaches past the end.
        if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
            // 0xD83D, 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            // Without this step the loop would encode the pair's second half again.
            ++p;
        }
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else if (c < 0x800) {
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // 0x3042 becomes E3 81 82: four bits, then six and six.
            utf8 += static_cast<char>(0xE0 | (c >> 12));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            utf8 += static_cast<char>(0xF0 | (c >> 18));
            utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}

}  // namespace report_text
