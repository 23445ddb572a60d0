/*
 * Build-time generator of the table that the HZ-GB2312 to UCS-4LE
 * specialised loop indexes with a pair's two bytes as they stand, the
 * first byte in the low half: for every such 16-bit value the code point
 * of the GB2312 cell (row byte 21..77, column byte 21..7E), or 0 where the
 * bytes are out of range or the cell is empty. Indexing by the bytes saves
 * the loop its index arithmetic; the entries it touches for real text lie
 * in a few cache lines per column byte. It is made from gb2312_unicode_tab,
 * the same data the reader converts with, so the two cannot drift apart; a
 * test compares them for every value.
 *
 * Usage: gen_hz_pair_unicode16_table OUTPUT.cpp
 */
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "encodings/gb2312_tables.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: gen_hz_pair_unicode16_table OUTPUT.cpp\n");
        return 2;
    }
    std::vector<unsigned> tab(0x10000, 0);
    for (unsigned row = 0x21; row <= 0x77; row++)
        for (unsigned col = 0x21; col <= 0x7E; col++) {
            const uint32_t u = gb2312_unicode_tab[(row - 0x21) * GB2312_COLS + (col - 0x21)];
            if (u == GB2312_UNMAPPED)
                continue;
            if (u == 0 || u > 0xFFFF) {
                fprintf(stderr, "gen_hz_pair_unicode16_table: cell %02X%02X maps outside 1..FFFF: 0x%X\n", row, col, u);
                return 1;
            }
            tab[row | col << 8] = u;
        }

    const char *path = argv[1];
    FILE *f = fopen(path, "w");
    if (f == nullptr) {
        perror(path);
        return 1;
    }
    fprintf(f, "/* GENERATED at build time by scripts/gen_hz_pair_unicode16_table.cpp from\n"
               " * gb2312_unicode_tab. Do not edit. */\n"
               "#include \"modules/hz_pair_unicode16_table.h\"\n\n"
               "alignas(64) const uint16_t hz_pair_unicode16_tab[HZ_PAIR_VALUES] = {\n");
    for (unsigned col = 0; col < 0x100; col++) {
        fprintf(f, "    /* column byte %02X */\n", col);
        for (unsigned row = 0; row < 0x100; row += 16) {
            fprintf(f, "   ");
            for (unsigned k = row; k < row + 16; k++)
                fprintf(f, tab[k | col << 8] ? " 0x%04X," : " 0,", tab[k | col << 8]);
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
