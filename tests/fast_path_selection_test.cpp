/*
 * When a module's specialised loop is chosen and when it must leave the
 * call to the generic loop: the cases every loop shares, built once per
 * module with a specialised loop, with the pair's own rows from this_pair
 * (support/fast_path_pair.h). Each pair's test file adds what only that
 * pair has.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/fast_path_pair.h"

namespace {

using fpdiff::opened;
using fpdiff::this_pair;

TEST(FastPathSelection, TakesTheBitsItHandlesAndDeclinesTheOthers)
{
    for (uint32_t flags : this_pair.accepted_flags) {
        opened c(flags);
        EXPECT_EQ(this_pair.choose(c.st), this_pair.loop) << flags;
    }
    for (uint32_t flags : this_pair.declined_flags) {
        opened c(flags);
        EXPECT_EQ(this_pair.choose(c.st), nullptr) << flags;
    }
}

TEST(FastPathSelection, DeclinesWhatOnlyTheGenericLoopHandles)
{
    static const compose_entry tab[1] = {};
    opened c;
    c.st->from_wchar = 1;
    EXPECT_EQ(this_pair.choose(c.st), nullptr);
    c.st->from_wchar = 0;
    c.st->to_wchar = 1;
    EXPECT_EQ(this_pair.choose(c.st), nullptr);
    c.st->to_wchar = 0;
    c.st->inc_converter = [](uint32_t *, uint32_t) { return 1; };
    EXPECT_EQ(this_pair.choose(c.st), nullptr);
    c.st->inc_converter = nullptr;
    c.st->compose_tab = tab;
    EXPECT_EQ(this_pair.choose(c.st), nullptr);
    c.st->compose_tab = nullptr;
    c.st->hex_buf_len = 1;
    EXPECT_EQ(this_pair.choose(c.st), nullptr);
    c.st->hex_buf_len = 0;
    c.st->compose_buf_len = 1;
    EXPECT_EQ(this_pair.choose(c.st), nullptr);
    c.st->compose_buf_len = 0;
    EXPECT_EQ(this_pair.choose(c.st), this_pair.loop);
}

TEST(FastPathSelection, TheModulesDefaultPathIsTheSpecialisedLoop)
{
    /* The check that the specialised loop runs is that the module's hook
     * hands it the call; a sample through _icv_iconv shows the result. */
    opened c;
    ASSERT_EQ(icv_module_fast_path(c.st), this_pair.loop);
    std::string in = this_pair.sample_in;
    char out[64];
    char *ip = in.data(), *op = out;
    size_t il = in.size(), ol = sizeof out;
    EXPECT_EQ(_icv_iconv(c.st, &ip, &il, &op, &ol), 0u);
    EXPECT_EQ(il, 0u);
    EXPECT_EQ(std::string(out, op), this_pair.sample_out);
    for (uint32_t flags : this_pair.declined_flags) {
        c.st->conv_flags = flags;
        EXPECT_EQ(icv_module_fast_path(c.st), nullptr) << flags;
    }
}

} // namespace
