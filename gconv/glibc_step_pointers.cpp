/*
 * Recovering glibc's mangling of loaded steps' function pointers (see the
 * header). glibc's PTR_MANGLE on x86-64 xors with the guard and rotates
 * left by 17; every rotation is tried, so other architectures' rotations
 * work too, and three pointers must agree on one key before any is trusted.
 */
#include <atomic>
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

inline bool key_explains(const uintptr_t (&plain)[3], const uintptr_t (&stored)[3], int rotation, uintptr_t guard)
{
    return ((std::rotr(stored[0], rotation) ^ plain[0]) == guard) &&
           ((std::rotr(stored[1], rotation) ^ plain[1]) == guard) &&
           ((std::rotr(stored[2], rotation) ^ plain[2]) == guard);
}

/* The key last found. The pointer guard is the process's, so every step
 * has the same key, and a step is checked against it before the search of
 * every rotation; a pair that threads tore apart explains no step and only
 * costs that search. */
std::atomic<int> known_rotation{0};
std::atomic<uintptr_t> known_guard{0};

} // namespace

bool recover_step_pointer_key(const struct __gconv_step *own_step, const own_step_functions &own, step_pointer_key *key)
{
    const uintptr_t plain[] = {address_of(own.fct), address_of(own.init_fct), address_of(own.end_fct)};
    const uintptr_t stored[] = {address_of(own_step->__fct), address_of(own_step->__init_fct),
                                address_of(own_step->__end_fct)};
    const int known_r = known_rotation.load(std::memory_order_relaxed);
    const uintptr_t known_g = known_guard.load(std::memory_order_relaxed);
    if (key_explains(plain, stored, known_r, known_g)) {
        *key = {known_r, known_g};
        return true;
    }
    for (int r = 0; r < POINTER_BITS; r++) {
        const uintptr_t guard = std::rotr(stored[0], r) ^ plain[0];
        if (key_explains(plain, stored, r, guard)) {
            *key = {r, guard};
            known_rotation.store(r, std::memory_order_relaxed);
            known_guard.store(guard, std::memory_order_relaxed);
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
