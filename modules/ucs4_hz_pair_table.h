/*
 * The direct table of the UCS-4LE to HZ-GB2312 specialised loop: for each
 * code point U+0000..U+FFFF the two 7-bit bytes that HZ writes for it in
 * GB2312 mode, row byte first, or 00 00 where GB2312 lacks the character
 * (all of ASCII included). Generated during the build from
 * unicode_gb2312_tab by scripts/gen_ucs4_hz_pair_table.cpp.
 */
#ifndef UCS4_HZ_PAIR_TABLE_H
#define UCS4_HZ_PAIR_TABLE_H

#define UCS4_HZ_PAIR_CODE_POINTS 0x10000

extern const unsigned char ucs4_hz_pair_tab[UCS4_HZ_PAIR_CODE_POINTS][2];

#endif
