/*
 * glyphshift: the transliteration plug-in a conversion module loads at every
 * open and calls, under NON_ID_TRANSLITERATE, for a character that the target
 * encoding lacks. It offers a stand-in that GB2312 holds: ASCII look-alikes
 * for dashes, spaces and symbols, the base letter for Latin letters with
 * diacritics, the GB2312 form of a typographic quote or of a halfwidth or
 * fullwidth variant. Invisible formatting characters get an empty result,
 * which drops them.
 *
 * Entry point "transliterate": result buffer of code points, result length
 * in bytes, the character's UCS-4 text and its length in bytes. 0 declines;
 * any other result is success with the result and its length stored. The
 * caller passes no capacity; no result here is longer than the engine's
 * room, ICV_TRANSLIT_CAPACITY code points.
 */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "generic_iconv/generic_iconv.h"

namespace {

struct glyph_shift {
    uint32_t from;
    std::u32string_view to; /* empty: the character is dropped */
};

/* Sorted by code point for the binary search; every result is held by
 * GB2312, and no character GB2312 holds is listed, since those never reach
 * the plug-in. */
constexpr glyph_shift GLYPH_SHIFT_TAB[] = {
    // Latin-1 punctuation and symbols
    {0x00A0, U" "}, // no-break space
    {0x00A1, U"!"}, // inverted exclamation mark
    {0x00A2, U"\uFFE0"}, // cent sign
    {0x00A3, U"\uFFE1"}, // pound sign
    {0x00A5, U"\uFFE5"}, // yen sign
    {0x00A6, U"|"}, // broken bar
    {0x00A9, U"(C)"}, // copyright sign
    {0x00AA, U"a"}, // feminine ordinal indicator
    {0x00AB, U"<<"}, // left-pointing double angle quotation mark
    {0x00AD, U""}, // soft hyphen
    {0x00AE, U"(R)"}, // registered sign
    {0x00AF, U"\uFFE3"}, // macron
    {0x00B2, U"2"}, // superscript two
    {0x00B3, U"3"}, // superscript three
    {0x00B4, U"'"}, // acute accent
    {0x00B5, U"\u03BC"}, // micro sign
    {0x00B8, U","}, // cedilla
    {0x00B9, U"1"}, // superscript one
    {0x00BA, U"o"}, // masculine ordinal indicator
    {0x00BB, U">>"}, // right-pointing double angle quotation mark
    {0x00BC, U"1/4"}, // vulgar fraction one quarter
    {0x00BD, U"1/2"}, // vulgar fraction one half
    {0x00BE, U"3/4"}, // vulgar fraction three quarters
    {0x00BF, U"?"}, // inverted question mark

    // Latin-1 letters: the base letter
    {0x00C0, U"A"}, // latin capital letter a with grave
    {0x00C1, U"A"}, // latin capital letter a with acute
    {0x00C2, U"A"}, // latin capital letter a with circumflex
    {0x00C3, U"A"}, // latin capital letter a with tilde
    {0x00C4, U"A"}, // latin capital letter a with diaeresis
    {0x00C5, U"A"}, // latin capital letter a with ring above
    {0x00C6, U"AE"}, // latin capital letter ae
    {0x00C7, U"C"}, // latin capital letter c with cedilla
    {0x00C8, U"E"}, // latin capital letter e with grave
    {0x00C9, U"E"}, // latin capital letter e with acute
    {0x00CA, U"E"}, // latin capital letter e with circumflex
    {0x00CB, U"E"}, // latin capital letter e with diaeresis
    {0x00CC, U"I"}, // latin capital letter i with grave
    {0x00CD, U"I"}, // latin capital letter i with acute
    {0x00CE, U"I"}, // latin capital letter i with circumflex
    {0x00CF, U"I"}, // latin capital letter i with diaeresis
    {0x00D0, U"D"}, // latin capital letter eth
    {0x00D1, U"N"}, // latin capital letter n with tilde
    {0x00D2, U"O"}, // latin capital letter o with grave
    {0x00D3, U"O"}, // latin capital letter o with acute
    {0x00D4, U"O"}, // latin capital letter o with circumflex
    {0x00D5, U"O"}, // latin capital letter o with tilde
    {0x00D6, U"O"}, // latin capital letter o with diaeresis
    {0x00D8, U"O"}, // latin capital letter o with stroke
    {0x00D9, U"U"}, // latin capital letter u with grave
    {0x00DA, U"U"}, // latin capital letter u with acute
    {0x00DB, U"U"}, // latin capital letter u with circumflex
    {0x00DC, U"U"}, // latin capital letter u with diaeresis
    {0x00DD, U"Y"}, // latin capital letter y with acute
    {0x00DE, U"TH"}, // latin capital letter thorn
    {0x00DF, U"ss"}, // latin small letter sharp s
    {0x00E2, U"a"}, // latin small letter a with circumflex
    {0x00E3, U"a"}, // latin small letter a with tilde
    {0x00E4, U"a"}, // latin small letter a with diaeresis
    {0x00E5, U"a"}, // latin small letter a with ring above
    {0x00E6, U"ae"}, // latin small letter ae
    {0x00E7, U"c"}, // latin small letter c with cedilla
    {0x00EB, U"e"}, // latin small letter e with diaeresis
    {0x00EE, U"i"}, // latin small letter i with circumflex
    {0x00EF, U"i"}, // latin small letter i with diaeresis
    {0x00F0, U"d"}, // latin small letter eth
    {0x00F1, U"n"}, // latin small letter n with tilde
    {0x00F4, U"o"}, // latin small letter o with circumflex
    {0x00F5, U"o"}, // latin small letter o with tilde
    {0x00F6, U"o"}, // latin small letter o with diaeresis
    {0x00F8, U"o"}, // latin small letter o with stroke
    {0x00FB, U"u"}, // latin small letter u with circumflex
    {0x00FD, U"y"}, // latin small letter y with acute
    {0x00FE, U"th"}, // latin small letter thorn
    {0x00FF, U"y"}, // latin small letter y with diaeresis

    // Latin Extended-A and -B: the base letter
    {0x0100, U"A"}, // latin capital letter a with macron
    {0x0102, U"A"}, // latin capital letter a with breve
    {0x0103, U"a"}, // latin small letter a with breve
    {0x0104, U"A"}, // latin capital letter a with ogonek
    {0x0105, U"a"}, // latin small letter a with ogonek
    {0x0106, U"C"}, // latin capital letter c with acute
    {0x0107, U"c"}, // latin small letter c with acute
    {0x0108, U"C"}, // latin capital letter c with circumflex
    {0x0109, U"c"}, // latin small letter c with circumflex
    {0x010A, U"C"}, // latin capital letter c with dot above
    {0x010B, U"c"}, // latin small letter c with dot above
    {0x010C, U"C"}, // latin capital letter c with caron
    {0x010D, U"c"}, // latin small letter c with caron
    {0x010E, U"D"}, // latin capital letter d with caron
    {0x010F, U"d"}, // latin small letter d with caron
    {0x0110, U"D"}, // latin capital letter d with stroke
    {0x0111, U"d"}, // latin small letter d with stroke
    {0x0112, U"E"}, // latin capital letter e with macron
    {0x0114, U"E"}, // latin capital letter e with breve
    {0x0115, U"e"}, // latin small letter e with breve
    {0x0116, U"E"}, // latin capital letter e with dot above
    {0x0117, U"e"}, // latin small letter e with dot above
    {0x0118, U"E"}, // latin capital letter e with ogonek
    {0x0119, U"e"}, // latin small letter e with ogonek
    {0x011A, U"E"}, // latin capital letter e with caron
    {0x011C, U"G"}, // latin capital letter g with circumflex
    {0x011D, U"g"}, // latin small letter g with circumflex
    {0x011E, U"G"}, // latin capital letter g with breve
    {0x011F, U"g"}, // latin small letter g with breve
    {0x0120, U"G"}, // latin capital letter g with dot above
    {0x0121, U"g"}, // latin small letter g with dot above
    {0x0122, U"G"}, // latin capital letter g with cedilla
    {0x0123, U"g"}, // latin small letter g with cedilla
    {0x0124, U"H"}, // latin capital letter h with circumflex
    {0x0125, U"h"}, // latin small letter h with circumflex
    {0x0126, U"H"}, // latin capital letter h with stroke
    {0x0127, U"h"}, // latin small letter h with stroke
    {0x0128, U"I"}, // latin capital letter i with tilde
    {0x0129, U"i"}, // latin small letter i with tilde
    {0x012A, U"I"}, // latin capital letter i with macron
    {0x012C, U"I"}, // latin capital letter i with breve
    {0x012D, U"i"}, // latin small letter i with breve
    {0x012E, U"I"}, // latin capital letter i with ogonek
    {0x012F, U"i"}, // latin small letter i with ogonek
    {0x0130, U"I"}, // latin capital letter i with dot above
    {0x0131, U"i"}, // latin small letter dotless i
    {0x0132, U"IJ"}, // latin capital ligature ij
    {0x0133, U"ij"}, // latin small ligature ij
    {0x0134, U"J"}, // latin capital letter j with circumflex
    {0x0135, U"j"}, // latin small letter j with circumflex
    {0x0136, U"K"}, // latin capital letter k with cedilla
    {0x0137, U"k"}, // latin small letter k with cedilla
    {0x0139, U"L"}, // latin capital letter l with acute
    {0x013A, U"l"}, // latin small letter l with acute
    {0x013B, U"L"}, // latin capital letter l with cedilla
    {0x013C, U"l"}, // latin small letter l with cedilla
    {0x013D, U"L"}, // latin capital letter l with caron
    {0x013E, U"l"}, // latin small letter l with caron
    {0x013F, U"L"}, // latin capital letter l with middle dot
    {0x0140, U"l"}, // latin small letter l with middle dot
    {0x0141, U"L"}, // latin capital letter l with stroke
    {0x0142, U"l"}, // latin small letter l with stroke
    {0x0143, U"N"}, // latin capital letter n with acute
    {0x0144, U"n"}, // latin small letter n with acute
    {0x0145, U"N"}, // latin capital letter n with cedilla
    {0x0146, U"n"}, // latin small letter n with cedilla
    {0x0147, U"N"}, // latin capital letter n with caron
    {0x0148, U"n"}, // latin small letter n with caron
    {0x0149, U"'n"}, // latin small letter n preceded by apostrophe
    {0x014A, U"N"}, // latin capital letter eng
    {0x014B, U"n"}, // latin small letter eng
    {0x014C, U"O"}, // latin capital letter o with macron
    {0x014E, U"O"}, // latin capital letter o with breve
    {0x014F, U"o"}, // latin small letter o with breve
    {0x0150, U"O"}, // latin capital letter o with double acute
    {0x0151, U"o"}, // latin small letter o with double acute
    {0x0152, U"OE"}, // latin capital ligature oe
    {0x0153, U"oe"}, // latin small ligature oe
    {0x0154, U"R"}, // latin capital letter r with acute
    {0x0155, U"r"}, // latin small letter r with acute
    {0x0156, U"R"}, // latin capital letter r with cedilla
    {0x0157, U"r"}, // latin small letter r with cedilla
    {0x0158, U"R"}, // latin capital letter r with caron
    {0x0159, U"r"}, // latin small letter r with caron
    {0x015A, U"S"}, // latin capital letter s with acute
    {0x015B, U"s"}, // latin small letter s with acute
    {0x015C, U"S"}, // latin capital letter s with circumflex
    {0x015D, U"s"}, // latin small letter s with circumflex
    {0x015E, U"S"}, // latin capital letter s with cedilla
    {0x015F, U"s"}, // latin small letter s with cedilla
    {0x0160, U"S"}, // latin capital letter s with caron
    {0x0161, U"s"}, // latin small letter s with caron
    {0x0162, U"T"}, // latin capital letter t with cedilla
    {0x0163, U"t"}, // latin small letter t with cedilla
    {0x0164, U"T"}, // latin capital letter t with caron
    {0x0165, U"t"}, // latin small letter t with caron
    {0x0166, U"T"}, // latin capital letter t with stroke
    {0x0167, U"t"}, // latin small letter t with stroke
    {0x0168, U"U"}, // latin capital letter u with tilde
    {0x0169, U"u"}, // latin small letter u with tilde
    {0x016A, U"U"}, // latin capital letter u with macron
    {0x016C, U"U"}, // latin capital letter u with breve
    {0x016D, U"u"}, // latin small letter u with breve
    {0x016E, U"U"}, // latin capital letter u with ring above
    {0x016F, U"u"}, // latin small letter u with ring above
    {0x0170, U"U"}, // latin capital letter u with double acute
    {0x0171, U"u"}, // latin small letter u with double acute
    {0x0172, U"U"}, // latin capital letter u with ogonek
    {0x0173, U"u"}, // latin small letter u with ogonek
    {0x0174, U"W"}, // latin capital letter w with circumflex
    {0x0175, U"w"}, // latin small letter w with circumflex
    {0x0176, U"Y"}, // latin capital letter y with circumflex
    {0x0177, U"y"}, // latin small letter y with circumflex
    {0x0178, U"Y"}, // latin capital letter y with diaeresis
    {0x0179, U"Z"}, // latin capital letter z with acute
    {0x017A, U"z"}, // latin small letter z with acute
    {0x017B, U"Z"}, // latin capital letter z with dot above
    {0x017C, U"z"}, // latin small letter z with dot above
    {0x017D, U"Z"}, // latin capital letter z with caron
    {0x017E, U"z"}, // latin small letter z with caron
    {0x017F, U"s"}, // latin small letter long s
    {0x01CD, U"A"}, // latin capital letter a with caron
    {0x01CF, U"I"}, // latin capital letter i with caron
    {0x01D1, U"O"}, // latin capital letter o with caron
    {0x01D3, U"U"}, // latin capital letter u with caron
    {0x01D5, U"U"}, // latin capital letter u with diaeresis and macron
    {0x01D7, U"U"}, // latin capital letter u with diaeresis and acute
    {0x01D9, U"U"}, // latin capital letter u with diaeresis and caron
    {0x01DB, U"U"}, // latin capital letter u with diaeresis and grave
    {0x0218, U"S"}, // latin capital letter s with comma below
    {0x0219, U"s"}, // latin small letter s with comma below
    {0x021A, U"T"}, // latin capital letter t with comma below
    {0x021B, U"t"}, // latin small letter t with comma below

    // IPA and spacing modifiers
    {0x0251, U"a"}, // latin small letter alpha
    {0x0261, U"g"}, // latin small letter script g
    {0x02BC, U"'"}, // modifier letter apostrophe
    {0x02C6, U"^"}, // modifier letter circumflex accent
    {0x02DC, U"~"}, // small tilde

    // Greek
    {0x03C2, U"\u03C3"}, // greek small letter final sigma

    // Pinyin e with circumflex and tone: the e with circumflex GB2312 holds
    {0x1EBF, U"\u00EA"}, // latin small letter e with circumflex and acute
    {0x1EC1, U"\u00EA"}, // latin small letter e with circumflex and grave

    // Spaces, dashes, quotes, dots; invisible characters are dropped
    {0x2000, U" "}, // en quad
    {0x2001, U" "}, // em quad
    {0x2002, U" "}, // en space
    {0x2003, U" "}, // em space
    {0x2004, U" "}, // three-per-em space
    {0x2005, U" "}, // four-per-em space
    {0x2006, U" "}, // six-per-em space
    {0x2007, U" "}, // figure space
    {0x2008, U" "}, // punctuation space
    {0x2009, U" "}, // thin space
    {0x200A, U" "}, // hair space
    {0x200B, U""}, // zero width space
    {0x200C, U""}, // zero width non-joiner
    {0x200D, U""}, // zero width joiner
    {0x2010, U"-"}, // hyphen
    {0x2011, U"-"}, // non-breaking hyphen
    {0x2012, U"-"}, // figure dash
    {0x2013, U"-"}, // en dash
    {0x2015, U"\u2014"}, // horizontal bar
    {0x201A, U"\u2018"}, // single low-9 quotation mark
    {0x201B, U"\u2018"}, // single high-reversed-9 quotation mark
    {0x201E, U"\u201C"}, // double low-9 quotation mark
    {0x201F, U"\u201C"}, // double high-reversed-9 quotation mark
    {0x2022, U"\u00B7"}, // bullet
    {0x2024, U"."}, // one dot leader
    {0x2025, U".."}, // two dot leader
    {0x2027, U"\u00B7"}, // hyphenation point
    {0x202F, U" "}, // narrow no-break space
    {0x2035, U"`"}, // reversed prime
    {0x2039, U"<"}, // single left-pointing angle quotation mark
    {0x203A, U">"}, // single right-pointing angle quotation mark
    {0x2044, U"/"}, // fraction slash
    {0x205F, U" "}, // medium mathematical space
    {0x2060, U""}, // word joiner

    // Superscript and subscript digits
    {0x2070, U"0"}, // superscript zero
    {0x2074, U"4"}, // superscript four
    {0x2075, U"5"}, // superscript five
    {0x2076, U"6"}, // superscript six
    {0x2077, U"7"}, // superscript seven
    {0x2078, U"8"}, // superscript eight
    {0x2079, U"9"}, // superscript nine
    {0x2080, U"0"}, // subscript zero
    {0x2081, U"1"}, // subscript one
    {0x2082, U"2"}, // subscript two
    {0x2083, U"3"}, // subscript three
    {0x2084, U"4"}, // subscript four
    {0x2085, U"5"}, // subscript five
    {0x2086, U"6"}, // subscript six
    {0x2087, U"7"}, // subscript seven
    {0x2088, U"8"}, // subscript eight
    {0x2089, U"9"}, // subscript nine

    // Currency
    {0x20AC, U"EUR"}, // euro sign

    // Letterlike symbols and number forms
    {0x2109, U"\u00B0F"}, // degree fahrenheit
    {0x2113, U"l"}, // script small l
    {0x2117, U"(P)"}, // sound recording copyright
    {0x2120, U"SM"}, // service mark
    {0x2122, U"TM"}, // trade mark sign
    {0x2126, U"\u03A9"}, // ohm sign
    {0x212A, U"K"}, // kelvin sign
    {0x212B, U"A"}, // angstrom sign
    {0x2153, U"1/3"}, // vulgar fraction one third
    {0x2154, U"2/3"}, // vulgar fraction two thirds

    // Arrows and mathematical operators
    {0x2194, U"<->"}, // left right arrow
    {0x21D0, U"<="}, // leftwards double arrow
    {0x21D2, U"=>"}, // rightwards double arrow
    {0x21D4, U"<=>"}, // left right double arrow
    {0x2212, U"-"}, // minus sign
    {0x2215, U"/"}, // division slash
    {0x2217, U"*"}, // asterisk operator
    {0x2223, U"|"}, // divides
    {0x22EF, U"\u2026"}, // midline horizontal ellipsis

    // CJK symbols and punctuation
    {0x3007, U"\u25CB"}, // ideographic number zero
    {0x301C, U"\uFF5E"}, // wave dash
    {0x301D, U"\u201C"}, // reversed double prime quotation mark
    {0x301E, U"\u201D"}, // double prime quotation mark
    {0x30FB, U"\u00B7"}, // katakana middle dot

    // Halfwidth forms: their fullwidth counterparts
    {0xFF61, U"\u3002"}, // halfwidth ideographic full stop
    {0xFF62, U"\u300C"}, // halfwidth left corner bracket
    {0xFF63, U"\u300D"}, // halfwidth right corner bracket
    {0xFF64, U"\u3001"}, // halfwidth ideographic comma
    {0xFF65, U"\u00B7"}, // halfwidth katakana middle dot
    {0xFF66, U"\u30F2"}, // halfwidth katakana letter wo
    {0xFF67, U"\u30A1"}, // halfwidth katakana letter small a
    {0xFF68, U"\u30A3"}, // halfwidth katakana letter small i
    {0xFF69, U"\u30A5"}, // halfwidth katakana letter small u
    {0xFF6A, U"\u30A7"}, // halfwidth katakana letter small e
    {0xFF6B, U"\u30A9"}, // halfwidth katakana letter small o
    {0xFF6C, U"\u30E3"}, // halfwidth katakana letter small ya
    {0xFF6D, U"\u30E5"}, // halfwidth katakana letter small yu
    {0xFF6E, U"\u30E7"}, // halfwidth katakana letter small yo
    {0xFF6F, U"\u30C3"}, // halfwidth katakana letter small tu
    {0xFF71, U"\u30A2"}, // halfwidth katakana letter a
    {0xFF72, U"\u30A4"}, // halfwidth katakana letter i
    {0xFF73, U"\u30A6"}, // halfwidth katakana letter u
    {0xFF74, U"\u30A8"}, // halfwidth katakana letter e
    {0xFF75, U"\u30AA"}, // halfwidth katakana letter o
    {0xFF76, U"\u30AB"}, // halfwidth katakana letter ka
    {0xFF77, U"\u30AD"}, // halfwidth katakana letter ki
    {0xFF78, U"\u30AF"}, // halfwidth katakana letter ku
    {0xFF79, U"\u30B1"}, // halfwidth katakana letter ke
    {0xFF7A, U"\u30B3"}, // halfwidth katakana letter ko
    {0xFF7B, U"\u30B5"}, // halfwidth katakana letter sa
    {0xFF7C, U"\u30B7"}, // halfwidth katakana letter si
    {0xFF7D, U"\u30B9"}, // halfwidth katakana letter su
    {0xFF7E, U"\u30BB"}, // halfwidth katakana letter se
    {0xFF7F, U"\u30BD"}, // halfwidth katakana letter so
    {0xFF80, U"\u30BF"}, // halfwidth katakana letter ta
    {0xFF81, U"\u30C1"}, // halfwidth katakana letter ti
    {0xFF82, U"\u30C4"}, // halfwidth katakana letter tu
    {0xFF83, U"\u30C6"}, // halfwidth katakana letter te
    {0xFF84, U"\u30C8"}, // halfwidth katakana letter to
    {0xFF85, U"\u30CA"}, // halfwidth katakana letter na
    {0xFF86, U"\u30CB"}, // halfwidth katakana letter ni
    {0xFF87, U"\u30CC"}, // halfwidth katakana letter nu
    {0xFF88, U"\u30CD"}, // halfwidth katakana letter ne
    {0xFF89, U"\u30CE"}, // halfwidth katakana letter no
    {0xFF8A, U"\u30CF"}, // halfwidth katakana letter ha
    {0xFF8B, U"\u30D2"}, // halfwidth katakana letter hi
    {0xFF8C, U"\u30D5"}, // halfwidth katakana letter hu
    {0xFF8D, U"\u30D8"}, // halfwidth katakana letter he
    {0xFF8E, U"\u30DB"}, // halfwidth katakana letter ho
    {0xFF8F, U"\u30DE"}, // halfwidth katakana letter ma
    {0xFF90, U"\u30DF"}, // halfwidth katakana letter mi
    {0xFF91, U"\u30E0"}, // halfwidth katakana letter mu
    {0xFF92, U"\u30E1"}, // halfwidth katakana letter me
    {0xFF93, U"\u30E2"}, // halfwidth katakana letter mo
    {0xFF94, U"\u30E4"}, // halfwidth katakana letter ya
    {0xFF95, U"\u30E6"}, // halfwidth katakana letter yu
    {0xFF96, U"\u30E8"}, // halfwidth katakana letter yo
    {0xFF97, U"\u30E9"}, // halfwidth katakana letter ra
    {0xFF98, U"\u30EA"}, // halfwidth katakana letter ri
    {0xFF99, U"\u30EB"}, // halfwidth katakana letter ru
    {0xFF9A, U"\u30EC"}, // halfwidth katakana letter re
    {0xFF9B, U"\u30ED"}, // halfwidth katakana letter ro
    {0xFF9C, U"\u30EF"}, // halfwidth katakana letter wa
    {0xFF9D, U"\u30F3"}, // halfwidth katakana letter n
    {0xFFE4, U"\uFF5C"}, // fullwidth broken bar
    {0xFFE8, U"|"}, // halfwidth forms light vertical
    {0xFFE9, U"\u2190"}, // halfwidth leftwards arrow
    {0xFFEA, U"\u2191"}, // halfwidth upwards arrow
    {0xFFEB, U"\u2192"}, // halfwidth rightwards arrow
    {0xFFEC, U"\u2193"}, // halfwidth downwards arrow
    {0xFFED, U"\u25A0"}, // halfwidth black square
    {0xFFEE, U"\u25CB"}, // halfwidth white circle
};

constexpr bool strictly_ascending()
{
    return std::adjacent_find(std::begin(GLYPH_SHIFT_TAB), std::end(GLYPH_SHIFT_TAB),
                              [](const glyph_shift &a, const glyph_shift &b) { return a.from >= b.from; }) ==
           std::end(GLYPH_SHIFT_TAB);
}

constexpr bool results_fit()
{
    return std::all_of(std::begin(GLYPH_SHIFT_TAB), std::end(GLYPH_SHIFT_TAB),
                       [](const glyph_shift &e) { return e.to.size() <= ICV_TRANSLIT_CAPACITY; });
}

static_assert(strictly_ascending(), "the binary search needs ascending, unique code points");
static_assert(results_fit(), "the engine holds no more than ICV_TRANSLIT_CAPACITY code points");

const glyph_shift *find_glyph_shift(uint32_t cp)
{
    const glyph_shift *e = std::lower_bound(std::begin(GLYPH_SHIFT_TAB), std::end(GLYPH_SHIFT_TAB), cp,
                                            [](const glyph_shift &g, uint32_t v) { return g.from < v; });
    return e != std::end(GLYPH_SHIFT_TAB) && e->from == cp ? e : nullptr;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int transliterate(uint32_t *result, size_t *result_len,
                                                                  const uint32_t *ucs4, size_t ucs4_len)
{
    /* One character is one code point; longer texts (a character that the
     * reading encoding spells with several) have no entry. */
    if (result == nullptr || result_len == nullptr || ucs4 == nullptr || ucs4_len != sizeof(uint32_t))
        return 0;
    const glyph_shift *e = find_glyph_shift(ucs4[0]);
    if (e == nullptr)
        return 0;
    std::copy(e->to.begin(), e->to.end(), result);
    *result_len = e->to.size() * sizeof(uint32_t);
    return 1;
}

/* The entry must keep the type the engine calls it through. */
[[maybe_unused]] constexpr translit_fn TRANSLITERATE_MATCHES_ENGINE = transliterate;
