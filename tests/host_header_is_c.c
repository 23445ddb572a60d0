/* Compiled as C: a C host must be able to include the host stand-in's header. */
#include "host/icv_host.h"

int host_header_is_c_probe(void)
{
    icv_error err = {ICV_OK, 0, {0}};
    icv_conv *conv = 0;
    return (int)sizeof err + (conv == 0) + (int)ICV_NAME_MAX;
}
