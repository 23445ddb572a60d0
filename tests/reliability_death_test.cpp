/*
 * The assertions a host can reach through the module's entry points: the
 * preconditions of _generic_iconv_open, and the null arguments of
 * _icv_iconvctl. Each ends the program with the system's assertion report,
 * which names the condition as written in the source.
 */
#include <gtest/gtest.h>

#include <functional>

#include "support/module_loader.h"
#include "support/target_program.h"

namespace {

int (*generic_open())(iconv_state *)
{
    static auto fn = reinterpret_cast<int (*)(iconv_state *)>(dlsym(forward_module().handle, "_generic_iconv_open"));
    return fn;
}

// The assertion report for the condition, as an extended regular expression.
std::string report_of(const std::string &condition)
{
    std::string re = "Assertion `";
    for (char c : condition) {
        if (strchr("\\^$.|?*+()[]{}", c) != nullptr)
            re += '\\';
        re += c;
    }
    return re + "' failed";
}

struct reachable_assertion {
    const char *name;
    const char *condition;
    std::function<void()> call;
};

void PrintTo(const reachable_assertion &a, std::ostream *os)
{
    *os << a.name;
}

// A state as _icv_open has it just before _generic_iconv_open, changed by
// the given step.
void open_with(const std::function<void(iconv_state &)> &change)
{
    iconv_state st{};
    st.from_enc = forward_module().hz;
    st.to_enc = forward_module().ucs4le;
    change(st);
    generic_open()(&st);
}

std::vector<reachable_assertion> reachable_assertions()
{
    static int private_data;
    return {
        {"GenericOpenOfANullState", "st != NULL && st->from_enc_udata == NULL && st->to_enc_udata == NULL",
         [] { generic_open()(nullptr); }},
        {"GenericOpenWithReaderDataPresent", "st != NULL && st->from_enc_udata == NULL && st->to_enc_udata == NULL",
         [] { open_with([](iconv_state &st) { st.from_enc_udata = &private_data; }); }},
        {"GenericOpenWithWriterDataPresent", "st != NULL && st->from_enc_udata == NULL && st->to_enc_udata == NULL",
         [] { open_with([](iconv_state &st) { st.to_enc_udata = &private_data; }); }},
        {"GenericOpenWithBothSidesWide", "!st->from_wchar || !st->to_wchar",
         [] { open_with([](iconv_state &st) { st.from_wchar = st.to_wchar = 1; }); }},
        {"GenericOpenWithWideReaderMissing", "st->from_wchar? (NULL != st->from_enc->read_wchar): 1",
         [] { open_with([](iconv_state &st) { st.from_wchar = 1; }); }},
        {"GenericOpenWithWideWriterMissing", "st->to_wchar? (NULL != st->to_enc->output_wchar): 1",
         [] { open_with([](iconv_state &st) { st.to_wchar = 1; }); }},
        {"ControlRequestOnANullState", "cd != NULL && arg != NULL",
         [] {
             int value = 0;
             forward_module().iconvctl(nullptr, CTL_GET_FLAGS, &value);
         }},
        {"ControlRequestWithoutArgument", "cd != NULL && arg != NULL",
         [] {
             iconv_state *st = forward_module().open();
             forward_module().iconvctl(st, CTL_GET_FLAGS, nullptr);
         }},
    };
}

class ReachableAssertion : public ::testing::TestWithParam<reachable_assertion> {};

TEST_P(ReachableAssertion, EndsTheProgramWithAReportNamingTheCondition)
{
    GTEST_FLAG_SET(death_test_style, icv_test::death_test_style());
    EXPECT_DEATH(GetParam().call(), report_of(GetParam().condition));
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, ReachableAssertion, ::testing::ValuesIn(reachable_assertions()),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
