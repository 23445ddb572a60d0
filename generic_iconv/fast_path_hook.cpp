/*
 * The default of the fast-path hook: no specialised loop. Weak, so that a
 * module source that defines the hook replaces it at link time, and in a
 * file of its own, so that nothing can inline the default into the caller.
 */
#include "generic_iconv/fast_path_hook.h"

__attribute__((weak)) fast_iconv_fn icv_module_fast_path(const iconv_state *)
{
    return nullptr;
}
