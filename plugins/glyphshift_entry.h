/*
 * One entry of the glyphshift table (glyphshift_table.h, generated): a code
 * point GB2312 lacks and where its stand-in lies in the table's pool of code
 * points. Offsets instead of pointers keep the table free of relocations.
 */
#ifndef GLYPHSHIFT_ENTRY_H
#define GLYPHSHIFT_ENTRY_H

#include <cstdint>

struct glyph_shift {
    uint32_t from;
    uint16_t first; /* index of the stand-in's first code point in the pool */
    uint8_t len;    /* 0: the character is dropped */
};

#endif
