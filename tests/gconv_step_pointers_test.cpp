/*
 * The adapter's one reliance on glibc internals: recovering how glibc
 * mangles the function pointers of steps it loaded from shared objects.
 * The key recovery on made-up steps, and, through glibc's own iconv(3), a
 * chain whose next step is a loaded module (EUC-CN.so), so that a glibc
 * that mangles differently fails here, by name, and not somewhere deep in
 * a conversion.
 */
#include <gtest/gtest.h>

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gconv/glibc_step_pointers.h"

namespace {

int fake_fct(struct __gconv_step *, struct __gconv_step_data *, const unsigned char **, const unsigned char *,
             unsigned char **, size_t *, int, int)
{
    return __GCONV_OK;
}
int fake_init(struct __gconv_step *)
{
    return __GCONV_OK;
}
void fake_end(struct __gconv_step *) {}
int fake_next(struct __gconv_step *, struct __gconv_step_data *, const unsigned char **, const unsigned char *,
              unsigned char **, size_t *, int, int)
{
    return __GCONV_EMPTY_INPUT;
}

const own_step_functions OWN = {fake_fct, fake_init, fake_end};

template <typename F>
F *mangled(F *fn, int rotation, uintptr_t guard)
{
    return reinterpret_cast<F *>(std::rotl(reinterpret_cast<uintptr_t>(fn) ^ guard, rotation));
}

TEST(GlibcStepPointers, RecoversEveryRotationAndGuardAndCallsTheNextStep)
{
    const uintptr_t guard = static_cast<uintptr_t>(0x9E3779B97F4A7C15ULL);
    for (int rotation : {0, 1, 17, 31, 63}) {
        struct __gconv_step steps[2] = {};
        steps[0].__fct = mangled(OWN.fct, rotation, guard);
        steps[0].__init_fct = mangled(OWN.init_fct, rotation, guard);
        steps[0].__end_fct = mangled(OWN.end_fct, rotation, guard);
        steps[1].__fct = mangled(&fake_next, rotation, guard);
        steps[1].__shlib_handle = reinterpret_cast<struct __gconv_loaded_object *>(&steps[1]);
        step_pointer_key key;
        ASSERT_TRUE(recover_step_pointer_key(&steps[0], OWN, &key)) << rotation;
        EXPECT_EQ(callable_step_function(&steps[0], OWN, &steps[1]), &fake_next) << rotation;
    }
}

TEST(GlibcStepPointers, PlainStepsNeedNoKeyAndInconsistentOnesAreRefused)
{
    struct __gconv_step steps[2] = {};
    steps[0].__fct = OWN.fct;
    steps[0].__init_fct = OWN.init_fct;
    steps[0].__end_fct = OWN.end_fct;
    steps[1].__fct = fake_next; /* built into glibc: no __shlib_handle */
    EXPECT_EQ(callable_step_function(&steps[0], OWN, &steps[1]), &fake_next);

    /* Three pointers no single rotation and guard explain. */
    steps[0].__init_fct = mangled(OWN.init_fct, 17, 0x1234);
    steps[0].__end_fct = mangled(OWN.end_fct, 17, 0x5678);
    step_pointer_key key;
    EXPECT_FALSE(recover_step_pointer_key(&steps[0], OWN, &key));
    steps[1].__shlib_handle = reinterpret_cast<struct __gconv_loaded_object *>(&steps[1]);
    EXPECT_EQ(callable_step_function(&steps[0], OWN, &steps[1]), nullptr);
}

// glibc reads GCONV_PATH once, at the first iconv_open of the process.
const bool gconv_path_set = [] { return setenv("GCONV_PATH", ICV_GCONV_DIR, 1) == 0; }();

TEST(GlibcStepPointers, TheAdapterCallsALoadedNextStepOfThisGlibc)
{
    ASSERT_TRUE(gconv_path_set);
    /* HZ-GB2312 -> INTERNAL (ours) -> EUC-CN (glibc's EUC-CN.so, loaded,
     * so its __fct is stored mangled). */
    iconv_t cd = iconv_open("EUC-CN", "HZ-GB2312");
    ASSERT_NE(cd, (iconv_t)-1) << "iconv_open HZ-GB2312 to EUC-CN failed (errno " << errno
                               << "): the adapter refused the step because it could not recover how this glibc "
                                  "mangles the function pointers of loaded steps (gconv/glibc_step_pointers.cpp)";
    char in[] = "A~{0!~}B";
    char out[16];
    char *ip = in, *op = out;
    size_t il = strlen(in), ol = sizeof out;
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    EXPECT_EQ(r, 0u) << "errno " << errno;
    EXPECT_EQ(std::string(out, op), std::string("A\xB0\xA1"
                                                "B"))
        << "the next step, called through the recovered pointer, did not convert";
    iconv_close(cd);
}

} // namespace
