/*
 * The one part of the adapter that relies on glibc's internals rather than
 * on <gconv.h>: glibc stores the function pointers of a step it loaded from
 * a shared object mangled (xor-ed with the process's pointer guard, then
 * rotated), and calling the next step needs the plain pointer. The key is
 * recovered from a step of this module, whose three functions are known.
 */
#ifndef GLIBC_STEP_POINTERS_H
#define GLIBC_STEP_POINTERS_H

#include <gconv.h>

#include <cstdint>

/* What glibc stored versus what a function's address is: rotated right by
 * rotation, then xor-ed with guard, a stored pointer is plain again. */
struct step_pointer_key {
    int rotation;
    uintptr_t guard;
};

/* This module's three entry points, as their plain addresses. */
struct own_step_functions {
    __gconv_fct fct;
    __gconv_init_fct init_fct;
    __gconv_end_fct end_fct;
};

/* The key that turns own's functions into the values glibc stored in
 * own_step (identity when stored plain); false when no rotation and guard
 * explain all three, that is, when glibc mangles some other way. */
bool recover_step_pointer_key(const struct __gconv_step *own_step, const own_step_functions &own,
                              step_pointer_key *key);

/* The callable __fct of next, a step following own_step; null when the key
 * cannot be recovered. Steps built into glibc (no __shlib_handle) store
 * their pointers plain. */
__gconv_fct callable_step_function(const struct __gconv_step *own_step, const own_step_functions &own,
                                   const struct __gconv_step *next);

#endif
