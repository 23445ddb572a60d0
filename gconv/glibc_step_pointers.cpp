/*
 * Recovering glibc's mangling of loaded steps' function pointers (see the
 * header). glibc's PTR_MANGLE on x86-64 xors with the guard and rotates
 * left by 17; every rotation is tried, so other architectures' rotations
 * work too, and three pointers must agree on one key before any is trusted.
 */
#include <bit>
#include <climits>

#include "gconv/glibc_step_pointers.h"

namespace {

constexpr int POINTER_BITS = sizeof(uintptr_t) * CHAR_BIT;

template <typename F>
uintptr_t address_of(F *fn)
{
    return reinterpret_cast<uintptr_t>(fn);
}

} // namespace

bool recover_step_pointer_key(const struct __gconv_step *own_step, const own_step_functions &own, step_pointer_key *key)
{
    const uintptr_t plain[] = {address_of(own.fct), address_of(own.init_fct), address_of(own.end_fct)};
    const uintptr_t stored[] = {address_of(own_step->__fct), address_of(own_step->__init_fct),
                                address_of(own_step->__end_fct)};
    for (int r = 0; r < POINTER_BITS; r++) {
        const uintptr_t guard = std::rotr(stored[0], r) ^ plain[0];
        if ((std::rotr(stored[1], r) ^ plain[1]) == guard && (std::rotr(stored[2], r) ^ plain[2]) == guard) {
            *key = {r, guard};
            return true;
        }
    }
    return false;
}

__gconv_fct callable_step_function(const struct __gconv_step *own_step, const own_step_functions &own,
                                   const struct __gconv_step *next)
{
    if (next->__shlib_handle == nullptr)
        return next->__fct;
    step_pointer_key key;
    if (!recover_step_pointer_key(own_step, own, &key))
        return nullptr;
    return reinterpret_cast<__gconv_fct>(std::rotr(address_of(next->__fct), key.rotation) ^ key.guard);
}
