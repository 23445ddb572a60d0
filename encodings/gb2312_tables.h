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
