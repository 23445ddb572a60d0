/*
 * A transliteration plug-in with scripted answers for private-use code
 * points, for results glyphshift never gives: one the target cannot hold,
 * one exactly as long as the engine's room, one reported longer than that,
 * one that is not whole code points. It remembers the text of its last call.
 */
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "generic_iconv/generic_iconv.h"

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" {
__attribute__((visibility("default"))) uint32_t reverse_probe_last_text[4];
__attribute__((visibility("default"))) size_t reverse_probe_last_len;
}

PROBE_EXPORT int transliterate(uint32_t *result, size_t *result_len, const uint32_t *ucs4, size_t ucs4_len)
{
    reverse_probe_last_len = ucs4_len;
    std::memcpy(reverse_probe_last_text, ucs4,
                ucs4_len < sizeof reverse_probe_last_text ? ucs4_len : sizeof reverse_probe_last_text);
    const uint32_t full[ICV_TRANSLIT_CAPACITY] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K'};
    switch (ucs4[0]) {
    case 0xE000: /* GB2312 holds the first code point, not the second */
        result[0] = 'A';
        result[1] = 0x20AC;
        *result_len = 8;
        return 1;
    case 0xE001: /* the engine's whole room */
        std::memcpy(result, full, sizeof full);
        *result_len = sizeof full;
        return 1;
    case 0xE002: /* fills the room and claims one code point more */
        std::memcpy(result, full, sizeof full);
        *result_len = sizeof full + 4;
        return 1;
    case 0xE003: /* not a whole number of code points */
        result[0] = 'A';
        result[1] = 'B';
        *result_len = 6;
        return 1;
    case 0xE004: /* a GB2312 character, then ASCII */
        result[0] = 0x554A;
        result[1] = '~';
        *result_len = 8;
        return 1;
    default:
        return 0;
    }
}
