/*
 * A small transliteration plug-in for the reliability checks: the module
 * variants built for them load it at every open, so that the checks see a
 * real library come and go with each conversion. It knows a few characters
 * GB2312 lacks and declines the rest.
 */
#include <cstddef>
#include <cstdint>

namespace {

struct transliteration {
    uint32_t from;
    const char *to; // ASCII; empty: drop the character
};

const transliteration TABLE[] = {
    {0x20AC, "EUR"}, // euro sign
    {0x00C9, "E"},   // capital e with acute
    {0x2122, "TM"},  // trade mark sign
    {0x200B, ""},    // zero width space
};

} // namespace

extern "C" __attribute__((visibility("default"))) int transliterate(uint32_t *result, size_t *result_len,
                                                                    const uint32_t *ucs4, size_t ucs4_len)
{
    if (ucs4_len < sizeof(uint32_t))
        return 0;
    for (const transliteration &t : TABLE) {
        if (t.from != ucs4[0])
            continue;
        size_t n = 0;
        for (const char *p = t.to; *p; p++)
            result[n++] = (unsigned char)*p;
        *result_len = n * sizeof(uint32_t);
        return 1;
    }
    return 0;
}
