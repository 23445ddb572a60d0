/*
 * The GB2312 mapping tables. The data lives in gb2312_tables.cpp, which
 * scripts/gen_gb2312_tables.py writes; never edit it by hand.
 */
#ifndef GB2312_TABLES_H
#define GB2312_TABLES_H

#include <stdint.h>

#define GB2312_ROWS 87
#define GB2312_COLS 94
#define GB2312_CELLS (GB2312_ROWS * GB2312_COLS)
#define GB2312_MAPPED 7450
/* A forward cell without a character. */
#define GB2312_UNMAPPED 0xFFFFFFFFu
/* The same in gb2312_unicode16_tab. */
#define GB2312_UNMAPPED16 0u

typedef struct unicode_gb2312_entry {
    uint32_t ucs4; /* code point */
    uint32_t gb;   /* GB2312 code, row byte in bits 8..15, both bytes with bit 7 set */
} unicode_gb2312_entry;

/* Code points the writers take beside the table, as the characters of two
 * cells that read as others: U+30FB and U+2015 are what glibc's EUC-CN,
 * Python and Perl read for A1A4 and A1AA, which read here as U+00B7 and
 * U+2014 (as in GB 18030). So text from those peers converts, and the two
 * cells come back as they were. The cell's code, as in unicode_gb2312_tab,
 * or 0. */
static inline uint32_t gb2312_written_also(uint32_t ucs4)
{
    return ucs4 == 0x30FB ? 0xA1A4u : ucs4 == 0x2015 ? 0xA1AAu : 0u;
}

#ifdef __cplusplus
extern "C" {
#endif
/* Row-major, row byte 0xA1 + r, column byte 0xA1 + c. */
extern const uint32_t gb2312_unicode_tab[GB2312_CELLS];
/* gb2312_unicode_tab in half the room, for loops that want it in the
 * nearest cache: every mapped cell is in the BMP and none is U+0000. */
extern const uint16_t gb2312_unicode16_tab[GB2312_CELLS];
/* Sorted ascending by ucs4. */
extern const unicode_gb2312_entry unicode_gb2312_tab[GB2312_MAPPED];
#ifdef __cplusplus
}
#endif

#endif
