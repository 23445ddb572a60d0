/*
 * Writes, at build time, the table the HZ-GB2312 to UTF-8 specialised loop
 * indexes: for each of the GB2312 cells of gb2312_unicode_tab, in the same
 * order, the cell's UTF-8 bytes as the UTF-8 writer itself writes them,
 * packed into one 32-bit word (byte i in bits 8i..8i+7, the byte count in
 * bits 24..31; a cell of two bytes has its last byte in bits 16..23 as
 * well, so that the last byte always stands there), or 0 for a cell without
 * a character. Built from the very
 * table and writer the generic loop uses, so the two cannot drift apart.
 *
 *   gen_hz_utf8_table OUTPUT
 *
 * The output is the body of a brace-enclosed initializer.
 */
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "encodings/UTF-8.h"
#include "encodings/gb2312_tables.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: gen_hz_utf8_table OUTPUT\n");
        return 2;
    }
    FILE *f = fopen(argv[1], "w");
    if (f == nullptr) {
        fprintf(stderr, "gen_hz_utf8_table: %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    fprintf(f, "/* GENERATED at build time by scripts/gen_hz_utf8_table.cpp. */\n");
    iconv_state st;
    memset(&st, 0, sizeof st);
    for (unsigned i = 0; i < GB2312_CELLS; i++) {
        uint32_t word = 0;
        const uint32_t cp = gb2312_unicode_tab[i];
        if (cp != GB2312_UNMAPPED) {
            unsigned char bytes[UTF8_MAX_BYTES];
            const int n = output_utf8_char(&st, cp, bytes, sizeof bytes);
            /* Three bytes at most, so that the count fits the top byte. */
            if (n < 1 || n > 3) {
                fprintf(stderr, "gen_hz_utf8_table: cell %u: U+%04X takes %d bytes\n", i, cp, n);
                return 1;
            }
            for (int k = 0; k < n; k++)
                word |= static_cast<uint32_t>(bytes[k]) << (8 * k);
            word |= static_cast<uint32_t>(bytes[n - 1]) << 16;
            word |= static_cast<uint32_t>(n) << 24;
        }
        fprintf(f, "0x%08X,%s", word, i % 8 == 7 ? "\n" : " ");
    }
    fprintf(f, "\n");
    if (fclose(f) != 0) {
        fprintf(stderr, "gen_hz_utf8_table: %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    return 0;
}
