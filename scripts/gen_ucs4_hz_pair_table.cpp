/*
 * Build-time generator of the direct UCS-4 to HZ pair table that the
 * UCS-4LE to HZ-GB2312 specialised loop indexes: for every code point
 * U+0000..U+FFFF the two 7-bit bytes HZ writes for it in GB2312 mode, row
 * byte first, or 00 00 where GB2312 lacks the character. It inverts
 * unicode_gb2312_tab, the same data the encoder's binary search reads, and
 * adds the two code points the encoder takes beside it
 * (gb2312_written_also), so the two cannot drift apart; a test compares
 * them for every code point.
 *
 * Usage: gen_ucs4_hz_pair_table OUTPUT.cpp
 */
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "encodings/gb2312_tables.h"

namespace {

constexpr unsigned CODE_POINTS = 0x10000;

[[noreturn]] void fail(const char *what, unsigned value)
{
    fprintf(stderr, "gen_ucs4_hz_pair_table: %s: 0x%X\n", what, value);
    exit(1);
}

/* Code points the UCS-4 reader never delivers as characters: a table entry
 * there would let the specialised loop write what the generic loop rejects. */
bool reader_rejects_or_skips(uint32_t u)
{
    return u == 0xFEFF || u == 0xFFFE || u == 0xFFFF || (u >= 0xD800 && u <= 0xDFFF);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: gen_ucs4_hz_pair_table OUTPUT.cpp\n");
        return 2;
    }
    std::vector<unsigned char> tab(2 * CODE_POINTS, 0);
    uint32_t previous = 0;
    for (const unicode_gb2312_entry &e : unicode_gb2312_tab) {
        if (e.ucs4 <= previous)
            fail("reverse table not strictly ascending at", e.ucs4);
        previous = e.ucs4;
        if (e.ucs4 < 0x80 || e.ucs4 >= CODE_POINTS || reader_rejects_or_skips(e.ucs4))
            fail("code point outside the pair table's domain", e.ucs4);
        const unsigned row = (e.gb >> 8) & 0x7F, col = e.gb & 0x7F;
        if (row < 0x21 || row > 0x77 || col < 0x21 || col > 0x7E)
            fail("GB2312 code outside the HZ byte ranges", e.gb);
        tab[2 * e.ucs4] = static_cast<unsigned char>(row);
        tab[2 * e.ucs4 + 1] = static_cast<unsigned char>(col);
    }

    /* The code points the encoder takes beside its table. */
    for (const uint32_t u : {0x2015u, 0x30FBu}) {
        const uint32_t gb = gb2312_written_also(u);
        if (gb == 0 || tab[2 * u] != 0)
            fail("no second code point for a cell at", u);
        tab[2 * u] = static_cast<unsigned char>((gb >> 8) & 0x7F);
        tab[2 * u + 1] = static_cast<unsigned char>(gb & 0x7F);
    }

    const char *path = argv[1];
    FILE *f = fopen(path, "w");
    if (f == nullptr) {
        perror(path);
        return 1;
    }
    fprintf(f, "/* GENERATED at build time by scripts/gen_ucs4_hz_pair_table.cpp from\n"
               " * unicode_gb2312_tab. Do not edit. */\n"
               "#include \"modules/ucs4_hz_pair_table.h\"\n\n"
               "const unsigned char ucs4_hz_pair_tab[UCS4_HZ_PAIR_CODE_POINTS][2] = {\n");
    for (unsigned page = 0; page < CODE_POINTS; page += 256) {
        fprintf(f, "    /* U+%04X */\n", page);
        for (unsigned u = page; u < page + 256; u += 16) {
            fprintf(f, "   ");
            for (unsigned k = u; k < u + 16; k++) {
                if (tab[2 * k] == 0)
                    fprintf(f, " {0, 0},");
                else
                    fprintf(f, " {0x%02X, 0x%02X},", tab[2 * k], tab[2 * k + 1]);
            }
            fprintf(f, "\n");
        }
    }
    fprintf(f, "};\n");
    if (fclose(f) != 0) {
        perror(path);
        return 1;
    }
    return 0;
}
