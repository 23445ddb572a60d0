/*
 * glyphshift: the transliteration plug-in a conversion module loads at every
 * open and calls, under NON_ID_TRANSLITERATE, for a character that the target
 * encoding lacks. It offers a stand-in that GB2312 holds, from a table that
 * scripts/gen_glyphshift_table.py derives from Unicode's decompositions and
 * character names plus a hand-kept file: the base letter for letters with
 * marks, the parts of ligatures and compatibility forms, the ordinary form
 * of fullwidth, halfwidth and font variants, ASCII look-alikes for dashes,
 * quotes and symbols. Combining marks and invisible formatting characters
 * get an empty result, which drops them.
 *
 * Entry point "transliterate": result buffer of code points, result length
 * in bytes, the character's UCS-4 text and its length in bytes. 0 declines;
 * any other result is success with the result and its length stored. The
 * caller passes no capacity; no result here is longer than the engine's
 * room, ICV_TRANSLIT_CAPACITY code points.
 */
#include "generic_iconv/generic_iconv.h"
#include "plugins/glyphshift_lookup.h"

extern "C" __attribute__((visibility("default"))) int transliterate(uint32_t *result, size_t *result_len,
                                                                    const uint32_t *ucs4, size_t ucs4_len)
{
    return glyphshift_transliterate(result, result_len, ucs4, ucs4_len);
}

/* The entry must keep the type the engine calls it through. */
[[maybe_unused]] constexpr translit_fn TRANSLITERATE_MATCHES_ENGINE = transliterate;
