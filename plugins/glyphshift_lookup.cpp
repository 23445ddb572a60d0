/*
 * Finds a character's stand-in in the generated glyphshift table. The
 * table's promises that the lookup relies on are checked when this file
 * compiles; what the stand-ins are is the generator's business.
 */
#include <algorithm>
#include <iterator>

#include "generic_iconv/generic_iconv.h"
#include "plugins/glyphshift_lookup.h"
#include "plugins/glyphshift_table.h"

namespace {

constexpr bool strictly_ascending()
{
    return std::adjacent_find(std::begin(GLYPH_SHIFT_TAB), std::end(GLYPH_SHIFT_TAB),
                              [](const glyph_shift &a, const glyph_shift &b) { return a.from >= b.from; }) ==
           std::end(GLYPH_SHIFT_TAB);
}

constexpr bool results_fit()
{
    return std::all_of(std::begin(GLYPH_SHIFT_TAB), std::end(GLYPH_SHIFT_TAB), [](const glyph_shift &e) {
        return e.len <= ICV_TRANSLIT_CAPACITY && (size_t)e.first + e.len <= std::size(GLYPH_SHIFT_POOL);
    });
}

static_assert(strictly_ascending(), "the binary search needs ascending, unique code points");
static_assert(results_fit(), "a stand-in lies inside the pool and within ICV_TRANSLIT_CAPACITY code points");

const glyph_shift *find_glyph_shift(uint32_t cp)
{
    const glyph_shift *e = std::lower_bound(std::begin(GLYPH_SHIFT_TAB), std::end(GLYPH_SHIFT_TAB), cp,
                                            [](const glyph_shift &g, uint32_t v) { return g.from < v; });
    return e != std::end(GLYPH_SHIFT_TAB) && e->from == cp ? e : nullptr;
}

} // namespace

int glyphshift_transliterate(uint32_t *result, size_t *result_len, const uint32_t *ucs4, size_t ucs4_len)
{
    /* One character is one code point; longer texts (a character that the
     * reading encoding spells with several) have no entry. */
    if (result == nullptr || result_len == nullptr || ucs4 == nullptr || ucs4_len != sizeof(uint32_t))
        return 0;
    const glyph_shift *e = find_glyph_shift(ucs4[0]);
    if (e == nullptr)
        return 0;
    /* A few code points, copied one by one: std::copy_n calls memcpy, which
     * would make the plug-in need the C library, and so keep it out of a
     * namespace of its own. */
    for (size_t i = 0; i < e->len; i++)
        result[i] = GLYPH_SHIFT_POOL[e->first + i];
    *result_len = e->len * sizeof(uint32_t);
    return 1;
}

/* The lookup must keep the type the engine calls a plug-in through. */
[[maybe_unused]] constexpr translit_fn GLYPHSHIFT_MATCHES_ENGINE = glyphshift_transliterate;
