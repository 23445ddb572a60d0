/*
 * The module's own reference on the transliteration plug-in. Every open
 * loads the plug-in and every close closes it; without a reference of the
 * module's own, the last close unloads the library and the next open maps,
 * relocates and initialises it again, which costs far more than a short
 * conversion. Once any open has found the plug-in, the module holds one
 * more reference until the module itself is unloaded, so that later loads
 * and closes only move the dynamic loader's count.
 *
 * While that reference is held the library cannot go away, so the address
 * of its entry, looked up once, stays valid for every later load that
 * returns the same handle.
 *
 * Opens on different threads may race to take the reference: the first to
 * claim it publishes its load, the others give theirs back and look the
 * entry up themselves until the reference is published. No lock is taken.
 */
#include <dlfcn.h>

#include <atomic>

#include "generic_iconv/engine_internal.h"

namespace {

std::atomic<bool> reference_claimed{false};
std::atomic<void *> module_reference{nullptr};
/* The entry in the library module_reference holds; written before the
 * reference is published, so whoever sees the reference sees the entry. */
std::atomic<translit_fn> module_reference_entry{nullptr};

/* Runs when the module is unloaded (or the process exits). */
__attribute__((destructor)) void release_translit_plugin()
{
    void *handle = module_reference.exchange(nullptr, std::memory_order_acq_rel);
    if (handle != nullptr)
        dlclose(handle);
}

translit_fn look_up_entry(void *handle)
{
    return reinterpret_cast<translit_fn>(dlsym(handle, "transliterate"));
}

} // namespace

translit_fn translit_plugin_entry(void *handle)
{
    void *held = module_reference.load(std::memory_order_acquire);
    if (held == handle)
        return module_reference_entry.load(std::memory_order_relaxed);
    const translit_fn entry = look_up_entry(handle);
    if (held != nullptr)
        return entry; /* a library other than the one held */
    void *own = dlopen(icv_translit_plugin_path, RTLD_LAZY);
    if (own == nullptr) {
        (void)dlerror(); /* the open goes on without the module's reference */
        return entry;
    }
    if (reference_claimed.exchange(true, std::memory_order_acq_rel)) {
        dlclose(own); /* another open took it first */
        return entry;
    }
    module_reference_entry.store(own == handle ? entry : look_up_entry(own), std::memory_order_relaxed);
    module_reference.store(own, std::memory_order_release);
    return entry;
}
