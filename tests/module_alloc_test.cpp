/*
 * Opening the module when memory runs out. This program puts its own
 * malloc, calloc and free in front of the C library's, so that it can make a
 * chosen allocation of the module fail and see every block the module keeps.
 * Only allocations called from inside the module are counted. (Not built
 * under AddressSanitizer, which owns the allocator itself.)
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <cerrno>
#include <cstring>

#include "support/module_loader.h"

extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void __libc_free(void *);

namespace {

uintptr_t module_lo, module_hi; // the module's mapped range
int module_calls;               // allocation calls from the module
int fail_call;                  // the module's call that fails (1-based), 0: none
void *live[64];                 // blocks the module holds
int live_count;
bool poison; // fill the module's malloc blocks with garbage

bool from_module(const void *caller)
{
    auto a = reinterpret_cast<uintptr_t>(caller);
    return a >= module_lo && a < module_hi;
}

void *track(void *p)
{
    if (p != nullptr && live_count < 64)
        live[live_count++] = p;
    return p;
}

bool fails_now()
{
    return ++module_calls == fail_call;
}

} // namespace

extern "C" void *malloc(size_t n)
{
    if (!from_module(__builtin_return_address(0)))
        return __libc_malloc(n);
    if (fails_now())
        return nullptr;
    void *p = __libc_malloc(n);
    if (p != nullptr && poison)
        memset(p, 0xA5, n);
    return track(p);
}

extern "C" void *calloc(size_t n, size_t size)
{
    if (!from_module(__builtin_return_address(0)))
        return __libc_calloc(n, size);
    if (fails_now())
        return nullptr;
    return track(__libc_calloc(n, size));
}

extern "C" void free(void *p)
{
    for (int i = 0; i < live_count; i++)
        if (live[i] == p) {
            live[i] = live[--live_count];
            break;
        }
    __libc_free(p);
}

namespace {

const loaded_module &hz()
{
    static const loaded_module *m = [] {
        const loaded_module *lm = &forward_module();
        Dl_info info;
        dladdr(reinterpret_cast<void *>(lm->open), &info);
        dl_iterate_phdr(
            [](dl_phdr_info *pi, size_t, void *base) {
                if (reinterpret_cast<void *>(pi->dlpi_addr) != base)
                    return 0;
                for (int i = 0; i < pi->dlpi_phnum; i++) {
                    const ElfW(Phdr) &ph = pi->dlpi_phdr[i];
                    if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X)) {
                        module_lo = pi->dlpi_addr + ph.p_vaddr;
                        module_hi = module_lo + ph.p_memsz;
                    }
                }
                return 1;
            },
            info.dli_fbase);
        return lm;
    }();
    return *m;
}

void arm(int call)
{
    poison = false;
    module_calls = 0;
    fail_call = call;
    live_count = 0;
}

TEST(ModuleAllocation, OpenAllocatesTheStateAndOneRecordPerEncoding)
{
    const loaded_module &m = hz();
    ASSERT_NE(module_hi, 0u);
    arm(0);
    iconv_state *st = m.open();
    ASSERT_NE(st, OPEN_FAILED);
    EXPECT_EQ(module_calls, 3);
    EXPECT_EQ(live_count, 3);
    m.close(st);
    EXPECT_EQ(live_count, 0);
}

// Whatever the allocator hands out, the state starts zero-filled but for
// what open fills in, and the writer's record starts with its fields clear.
TEST(ModuleAllocation, OpenStartsFromZeroedRecordsWhateverTheAllocatorHandsOut)
{
    const loaded_module &m = hz();
    arm(0);
    poison = true;
    iconv_state *st = m.open();
    poison = false;
    ASSERT_NE(st, OPEN_FAILED);
    iconv_state expected;
    memset(&expected, 0, sizeof expected);
    expected.from_enc = st->from_enc;
    expected.to_enc = st->to_enc;
    expected.from_enc_udata = st->from_enc_udata;
    expected.to_enc_udata = st->to_enc_udata;
    expected.translit_handle = st->translit_handle;
    expected.translit_func = st->translit_func;
    EXPECT_EQ(memcmp(st, &expected, sizeof expected), 0);
    uint32_t writer_word;
    memcpy(&writer_word, st->to_enc_udata, sizeof writer_word);
    EXPECT_EQ(writer_word & 0xFFFu, 0u); // endianness_set, little_endian, bom_done
    m.close(st);
    EXPECT_EQ(live_count, 0);
}

// The state, the reader's record, the writer's record: whichever allocation
// fails, open fails with ENOMEM, tries no allocation after it and leaves
// nothing allocated, through either open entry point.
TEST(ModuleAllocation, NoMemoryAtAnyAllocationOfOpenIsEnomemAndLeaksNothing)
{
    const loaded_module &m = hz();
    for (int failing = 1; failing <= 3; failing++)
        for (bool with_attr : {false, true}) {
            SCOPED_TRACE(testing::Message() << "allocation " << failing << (with_attr ? ", open_attr" : ", open"));
            arm(failing);
            errno = 0;
            EXPECT_EQ(with_attr ? m.open_attr(NON_ID_TRANSLITERATE, nullptr) : m.open(), OPEN_FAILED);
            EXPECT_EQ(errno, ENOMEM);
            EXPECT_EQ(module_calls, failing);
            EXPECT_EQ(live_count, 0);
        }
}

TEST(ModuleAllocation, ConvertingAllocatesNothing)
{
    const loaded_module &m = hz();
    arm(0);
    iconv_state *st = m.open_attr(ILLEGAL_HEX_TO_BYTE | ILLEGAL_REPLACE_HEX, nullptr);
    ASSERT_NE(st, OPEN_FAILED);
    const int after_open = module_calls;
    call(m, st, "~{0!~}A\x80IL--41 IL-", 4096);
    finish(m, st, 4096);
    char in[] = "~{0!", out[16];
    size_t il = 4, ol = 16;
    m.iconvstr(in, &il, out, &ol, 0);
    EXPECT_EQ(module_calls, after_open + 3); // the one-shot conversion's own open
    m.close(st);
    EXPECT_EQ(live_count, 0);
}

} // namespace
