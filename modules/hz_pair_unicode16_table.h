/*
 * The table of the HZ-GB2312 to UCS-4LE specialised loop: for every value
 * of a pair's two bytes read as a 16-bit number, first byte low, the code
 * point of its GB2312 cell, or 0 where the bytes are out of range or the
 * cell is empty. Generated during the build from gb2312_unicode_tab by
 * scripts/gen_hz_pair_unicode16_table.cpp.
 */
#ifndef HZ_PAIR_UNICODE16_TABLE_H
#define HZ_PAIR_UNICODE16_TABLE_H

#include <stdint.h>

#define HZ_PAIR_VALUES 0x10000

extern const uint16_t hz_pair_unicode16_tab[HZ_PAIR_VALUES];

/* The entry of the pair at p. */
static inline uint16_t hz_pair_unicode16(const unsigned char *p)
{
    return hz_pair_unicode16_tab[p[0] | (unsigned)p[1] << 8];
}

#endif
