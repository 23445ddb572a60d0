/* Compiled as C: every header a C host or a C test may include must be
 * valid C, and the layout asserts in them must hold for a C compiler too. */
#include "encodings/HZ-GB2312.h"
#include "encodings/UCS-4.h"
#include "encodings/UTF-8.h"
#include "encodings/encoding_common.h"
#include "encodings/gb2312_tables.h"
#include "encodings/ucs_common.h"
#include "generic_iconv/generic_iconv.h"
#include "host/icv_host.h"

int headers_are_c_probe(void)
{
    iconv_state st = {0};
    encoding_desc d = {0};
    icv_error err = {ICV_OK, 0, {0}};
    icv_conv *conv = 0;
    st.from_enc = &d;
    return (int)sizeof st + (st.from_enc == &d) + (int)sizeof err + (conv == 0) + (int)ICV_NAME_MAX;
}
