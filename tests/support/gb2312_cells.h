/*
 * Every mapped GB2312 cell in table order, in the two spellings of the same
 * bytes: EUC-CN (bit 7 set) and one HZ-GB2312 run ("~{" ... "~}").
 */
#ifndef TEST_SUPPORT_GB2312_CELLS_H
#define TEST_SUPPORT_GB2312_CELLS_H

#include <string>

#include "encodings/gb2312_tables.h"

struct all_gb2312_cells {
    std::string euccn, hz = "~{";
    all_gb2312_cells()
    {
        for (unsigned cell = 0; cell < GB2312_CELLS; cell++) {
            if (gb2312_unicode_tab[cell] == GB2312_UNMAPPED)
                continue;
            const char row = static_cast<char>(0xA1 + cell / GB2312_COLS);
            const char col = static_cast<char>(0xA1 + cell % GB2312_COLS);
            euccn += {row, col};
            hz += {static_cast<char>(row & 0x7F), static_cast<char>(col & 0x7F)};
        }
        hz += "~}";
    }
};

#endif
