/* Compiled as C: the module's public header must be valid C, and its layout
 * asserts must hold for a C compiler too. */
#include "generic_iconv/generic_iconv.h"

int header_is_c_probe(void)
{
    iconv_state st = {0};
    encoding_desc d = {0};
    st.from_enc = &d;
    return (int)sizeof st + (st.from_enc == &d);
}
