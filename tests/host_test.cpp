/*
 * Tests of the host stand-in: which encoding names may become file names,
 * where modules are looked for, how each kind of broken module is
 * reported, and that conversions through the loaded entry points work, on
 * the toy modules and on the real HZ-GB2312 module.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <vector>

#include "generic_iconv/generic_iconv.h"
#include "host/icv_host.h"
#include "support/bytes.h"
#include "support/target_program.h"

namespace {

// Drives the icv_ calls the way a client program would, on modules from two directories that build
// macros fix and on scratch directories the tests fill. A null directory argument sends a call to
// the environment path, so tests of that path pair it with a ScopedEnv. listed, convert_all and
// resolved turn a listing, a conversion and a name lookup into plain strings to compare. The
// fixtures load a module in SetUp and unload it in TearDown, and a test closes its own conversions
// before that. Work that might block, or that needs its own working directory, runs in a child
// process judged by its exit status.
const char *const fake_dir = ICV_FAKE_MODULE_DIR;
const char *const real_dir = ICV_MODULE_DIR;

// A scratch directory, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/icv_host_test.XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir()
    {
        // FTW_DEPTH visits the contents before their directory, because remove fails on a
        // directory that still holds entries. FTW_PHYS keeps the walk from following symbolic
        // links out of the scratch tree.
        nftw(
            path_.c_str(), [](const char *p, const struct stat *, int, FTW *) { return remove(p); }, 8,
            FTW_DEPTH | FTW_PHYS);
    }
    const std::string &path() const { return path_; }
    void write(const std::string &name, const std::string &content) const
    {
        // The stream is a temporary, so it is flushed and closed by the end of this statement and
        // the next call sees the whole text. Writing to an existing name truncates that same file
        // rather than making a new one, which the alias file tests rely on.
        std::ofstream(path_ + "/" + name) << content;
    }

private:
    std::string path_;
};

// Sets an environment variable for one test and restores it after.
class ScopedEnv {
public:
    // A null value removes the variable for the test instead of setting it.
    ScopedEnv(const char *name, const char *value) : name_(name)
    {
        if (const char *old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (old_.empty())
            unsetenv(name_);
        else
            setenv(name_, old_.c_str(), 1);
    }

private:
    // Just the pointer is kept, so the name must outlive the object; the tests pass a string
    // literal macro.
    const char *name_;
    std::string old_;
};

// Collects each conversion as "FROM%TO" in the order the listing reports them. The callback
// captures nothing so that it converts to a plain function pointer, and reaches the vector through
// ctx.
std::vector<std::string> listed(const char *dir, icv_status *status = nullptr)
{
    std::vector<std::string> names;
    icv_error err{};
    icv_status s = icv_list_conversions(
        dir,
        [](const char *from, const char *to, const char *, void *ctx) {
            static_cast<std::vector<std::string> *>(ctx)->push_back(std::string(from) + "%" + to);
            return 0;
        },
        &names, &err);
    if (status)
        *status = s;
    return names;
}

// Converts all of in through conv in one call and the reset call.
std::string convert_all(icv_conv *conv, const std::string &in)
{
    // Eight bytes of output for each input byte is more than the tests need: one ASCII byte
    // becomes four bytes of UCS-4LE. The extra 64 leave room for short inputs and for whatever the
    // reset writes.
    std::string out(in.size() * 8 + 64, '\0');
    const char *ip = in.data();
    size_t ileft = in.size();
    char *op = out.data();
    size_t oleft = out.size();
    EXPECT_NE(icv_convert(conv, &ip, &ileft, &op, &oleft), static_cast<size_t>(-1)) << std::strerror(errno);
    // The reset writes behind the converted text through the same op and oleft, and leaves conv in
    // its initial state for the next call.
    EXPECT_EQ(icv_reset(conv, &op, &oleft), 0u);
    // oleft is what remains unused, so the difference is the number of bytes written by both
    // calls.
    out.resize(out.size() - oleft);
    return out;
}

TEST(HostNameCheck, AcceptsEncodingNamesAndRefusesPathPieces)
{
    // The name is a std::string because one case holds a zero byte: "A\0B" is built with length 3,
    // and a C string would end after the A. A single dot is accepted, as in "a.b", while two in a
    // row are refused even inside a name, as in "x..y".
    struct Case {
        std::string name;
        bool accepted;
    } cases[] = {
        {"HZ-GB2312", true},
        {"UCS-4LE", true},
        {"ISO_8859-1:1987", true},
        {"a.b", true},
        {std::string(ICV_NAME_MAX, 'A'), true},
        {"", false},
        {"../x", false},
        {"a/b", false},
        {"/etc/passwd", false},
        {"..", false},
        {"x..y", false},
        {"a%b", false},
        {"a\\b", false},
        {"a b", false},
        {"line\nbreak", false},
        {std::string("A\0B", 3), false},
        {"\x80", false},
        {std::string(ICV_NAME_MAX + 1, 'A'), false},
    };
    // The length goes in separately, so ICV_NAME_MAX bytes pass and one more is refused, and a
    // zero byte counts as part of the name.
    for (const Case &c : cases)
        EXPECT_EQ(icv_check_name(c.name.data(), c.name.size()) == ICV_OK, c.accepted)
            << "name \"" << c.name << "\" (" << c.name.size() << " bytes)";
}

TEST(HostNameCheck, LoadRefusesABadNameOnEitherSide)
{
    // The first element spells out std::pair so that the bare braces after it are taken as pairs
    // too. The last target would form a path out of the directory if the two names were joined
    // without a check.
    for (auto [from, to] : {std::pair{"../x", "UCS-4LE"}, {"TOY", "a/b"}, {"TOY", "../../TOY%UCS-4LE"}}) {
        icv_module *m = nullptr;
        icv_error err{};
        EXPECT_EQ(icv_module_load(from, to, fake_dir, &m, &err), ICV_ERR_BAD_NAME) << from << " " << to;
        EXPECT_EQ(m, nullptr);
        EXPECT_NE(std::strstr(err.detail, "an encoding name has"), nullptr) << err.detail;
    }
}

TEST(HostStatus, EveryStatusHasItsOwnNameAndAMessage)
{
    std::set<std::string> names;
    // The loop and the count below take the statuses to run from zero without gaps up to
    // ICV_ERR_NO_MEMORY.
    for (int s = ICV_OK; s <= ICV_ERR_NO_MEMORY; s++) {
        names.insert(icv_status_name(static_cast<icv_status>(s)));
        EXPECT_STRNE(icv_status_message(static_cast<icv_status>(s)), "");
    }
    // The set drops duplicates, so two statuses sharing one name would make it smaller than the
    // number of values walked.
    EXPECT_EQ(names.size(), static_cast<size_t>(ICV_ERR_NO_MEMORY) + 1);
    EXPECT_STREQ(icv_status_name(ICV_ERR_SYMBOL_MISSING), "ICV_ERR_SYMBOL_MISSING");
    EXPECT_STREQ(icv_status_name(static_cast<icv_status>(999)), "ICV_UNKNOWN_STATUS");
}

TEST(HostLoad, ReportsEachKindOfBrokenModule)
{
    // The file has the right name but is no shared object, so the lookup finds it and the failure
    // comes from loading it. That separates ICV_ERR_MODULE_LOAD from ICV_ERR_MODULE_NOT_FOUND.
    TempDir junk;
    junk.write("JUNK%UCS-4LE.so", "not a shared object\n");
    // Each case also names a piece of the detail text: the file that was sought or could not be
    // loaded, or the entry point that was absent.
    struct Case {
        const char *from;
        std::string dir;
        icv_status expected;
        const char *detail_part;
    } cases[] = {
        {"NOPE", fake_dir, ICV_ERR_MODULE_NOT_FOUND, "NOPE%UCS-4LE.so"},
        {"NOCTL", fake_dir, ICV_ERR_SYMBOL_MISSING, "_icv_iconvctl"},
        {"JUNK", junk.path(), ICV_ERR_MODULE_LOAD, "JUNK%UCS-4LE.so"},
    };
    for (const Case &c : cases) {
        icv_module *m = nullptr;
        icv_error err{};
        EXPECT_EQ(icv_module_load(c.from, "UCS-4LE", c.dir.c_str(), &m, &err), c.expected) << c.from;
        EXPECT_EQ(err.status, c.expected);
        // A failed load must not hand out a module, or a caller might go on to use or unload it.
        EXPECT_EQ(m, nullptr);
        EXPECT_NE(std::strstr(err.detail, c.detail_part), nullptr) << err.detail;
    }
}

TEST(HostLoad, ReportsAFailedOpenWithTheModulesErrno)
{
    icv_conv *conv = nullptr;
    icv_error err{};
    EXPECT_EQ(icv_open("NOOPEN", "UCS-4LE", fake_dir, 0, &conv, &err), ICV_ERR_OPEN_FAILED);
    EXPECT_EQ(conv, nullptr);
    // The errno set by the module's own open has to arrive in the error record, since later calls
    // may overwrite the global one.
    EXPECT_EQ(err.sys_errno, EMFILE);
}

TEST(HostLoad, SearchesTheEnvironmentPathInOrderWhenNoDirectoryIsGiven)
{
    TempDir empty;
    // The module sits in the third entry, so the search has to pass over a directory without it
    // and one that does not exist, and neither may end the search with an error.
    std::string path = empty.path() + ":/nonexistent:" + fake_dir;
    ScopedEnv env(ICV_MODULE_PATH_ENV, path.c_str());
    EXPECT_EQ(std::string(icv_default_module_path()), path);
    icv_module *m = nullptr;
    ASSERT_EQ(icv_module_load("TOY", "UCS-4LE", nullptr, &m, nullptr), ICV_OK);
    EXPECT_EQ(std::string(icv_module_path(m)), std::string(fake_dir) + "/TOY%UCS-4LE.so");
    icv_module_unload(m);
    // A directory given by the caller replaces the whole path.
    EXPECT_EQ(icv_module_load("TOY", "UCS-4LE", empty.path().c_str(), &m, nullptr), ICV_ERR_MODULE_NOT_FOUND);
}

TEST(HostLoad, RefusesAnEmptyOrRelativeEntryOfTheEnvironmentPath)
{
    // Several cases put this good directory first. TOY would be found there, so their refusal
    // shows that the whole path is checked and not just the entries up to the first hit.
    const std::string fake(fake_dir);
    const struct {
        // A colon at the start, at the end or doubled makes an empty entry, which search paths
        // often take as the working directory; here it is an error.
        std::string path;
        const char *detail;
    } cases[] = {
        {".", "ICV_MODULE_PATH entry \".\" refused"}, {"fake_modules", "entry \"fake_modules\" refused"},
        {fake + ":./lib", "entry \"./lib\" refused"}, {fake + "::/usr/lib", "ICV_MODULE_PATH has an empty entry"},
        {":" + fake, "has an empty entry"},           {fake + ":", "has an empty entry"},
    };
    for (const auto &c : cases) {
        ScopedEnv env(ICV_MODULE_PATH_ENV, c.path.c_str());
        icv_module *m = nullptr;
        icv_error err{};
        EXPECT_EQ(icv_module_load("TOY", "UCS-4LE", nullptr, &m, &err), ICV_ERR_BAD_ARGUMENT) << c.path;
        EXPECT_EQ(m, nullptr);
        EXPECT_NE(std::strstr(err.detail, c.detail), nullptr) << err.detail;
        EXPECT_NE(std::strstr(err.detail, "only absolute directory names are searched"), nullptr) << err.detail;
        // Listing reads the same environment path and must refuse it with the same status as
        // loading does.
        EXPECT_EQ(icv_list_conversions(
                      nullptr, [](const char *, const char *, const char *, void *) { return 0; }, nullptr, nullptr),
                  ICV_ERR_BAD_ARGUMENT)
            << c.path;
    }
}

TEST(HostLoad, DefaultsToTheModuleDirectoryBesideTheLibrary)
{
    // The build tree has the install layout: <libdir>/../iconv leads to the
    // build's module directory.
    ScopedEnv env(ICV_MODULE_PATH_ENV, nullptr);
    // The default path goes through "..", so both sides are resolved by realpath before the
    // comparison; the raw strings could differ for the same directory.
    char found[PATH_MAX], expected[PATH_MAX];
    ASSERT_NE(realpath(icv_default_module_path(), found), nullptr) << icv_default_module_path();
    ASSERT_NE(realpath(real_dir, expected), nullptr);
    EXPECT_STREQ(found, expected);
}

TEST(HostList, ListsModuleFilesSortedAndSkipsEverythingElse)
{
    // The list is exact, so a new toy module in this directory has to be added here in sorted
    // order.
    EXPECT_EQ(listed(fake_dir), (std::vector<std::string>{"NOCTL%UCS-4LE", "NOOPEN%UCS-4LE", "TOY%UCS-4LE"}));

    TempDir dir;
    // Each decoy breaks one part of the "FROM%TO.so" form: no suffix, no separator, text after the
    // suffix, an empty source, an empty target, and a space that the name rule refuses.
    for (const char *decoy : {"README", "noseparator.so", "P%Q.so.bak", "%Q.so", "P%.so", "a b%Q.so"})
        dir.write(decoy, "");
    dir.write("X%Y.so", "");
    // The name is well formed but belongs to a directory, so the listing has to look at the kind
    // of entry as well as its name.
    mkdir((dir.path() + "/D%E.so").c_str(), 0755);
    EXPECT_EQ(listed(dir.path().c_str()), std::vector<std::string>{"X%Y"});
}

TEST(HostList, AnEarlierDirectoryHidesTheSameConversionLater)
{
    TempDir first;
    // An empty file is enough, since listing goes by file names and does not load anything.
    first.write("TOY%UCS-4LE.so", "");
    std::string path = first.path() + ":" + fake_dir;
    ScopedEnv env(ICV_MODULE_PATH_ENV, path.c_str());
    std::vector<std::string> paths;
    icv_list_conversions(
        nullptr,
        [](const char *, const char *, const char *p, void *ctx) {
            static_cast<std::vector<std::string> *>(ctx)->push_back(p);
            return 0;
        },
        &paths, nullptr);
    // The two directories hold four files for three conversions, so the second TOY must have been
    // dropped.
    ASSERT_EQ(paths.size(), 3u);
    // The result is sorted over all directories together: TOY comes after NOCTL and NOOPEN
    // although its file lies in the directory searched first.
    EXPECT_EQ(paths[2], first.path() + "/TOY%UCS-4LE.so");
}

TEST(HostList, ReportsAnUnreadableDirectory)
{
    icv_status status = ICV_OK;
    // The callback is not run for a missing directory, and the status tells this case from a
    // directory that holds no modules.
    EXPECT_TRUE(listed("/nonexistent/modules", &status).empty());
    EXPECT_EQ(status, ICV_ERR_DIR_UNREADABLE);
}

class HostToyConversion : public ::testing::Test {
protected:
    // A fatal failure here skips the test body but TearDown still runs. module_ is then null,
    // which icv_module_unload accepts.
    void SetUp() override { ASSERT_EQ(icv_module_load("TOY", "UCS-4LE", fake_dir, &module_, nullptr), ICV_OK); }
    void TearDown() override { icv_module_unload(module_); }
    icv_module *module_ = nullptr;
};

TEST_F(HostToyConversion, BehaviourBitsReachTheModuleThroughOpenAttr)
{
    // Zero, a named flag and a value with several bits set must all come back bit for bit, so
    // nothing between the open call and the module may mask or add bits.
    for (uint32_t flags : {0u, static_cast<uint32_t>(NON_ID_TRANSLITERATE), 0x4010u}) {
        icv_conv *conv = nullptr;
        ASSERT_EQ(icv_conv_open(module_, flags, &conv, nullptr), ICV_OK);
        // The starting value equals none of the flag sets tried, so a request that succeeds
        // without storing a result is noticed.
        int32_t got = -1;
        EXPECT_EQ(icv_control(conv, CTL_GET_FLAGS, &got), 0);
        EXPECT_EQ(static_cast<uint32_t>(got), flags);
        EXPECT_EQ(icv_conv_module(conv), module_);
        // The conversion is closed here, in each round, because TearDown unloads the module it
        // runs in.
        icv_close(conv);
    }
}

TEST_F(HostToyConversion, ConvertsRestartsAfterAFullOutputAndResets)
{
    icv_conv *conv = nullptr;
    ASSERT_EQ(icv_conv_open(module_, 0, &conv, nullptr), ICV_OK);
    const std::string in = "AB";
    const char *ip = in.data();
    size_t ileft = in.size();
    char out[8];
    char *op = out;
    // Room for one UCS-4 character. 'A' fills it and 'B' does not fit, so the call fails with
    // E2BIG after taking one byte of input, and ip and op stand behind the finished character.
    size_t oleft = 4;
    EXPECT_EQ(icv_convert(conv, &ip, &ileft, &op, &oleft), static_cast<size_t>(-1));
    EXPECT_EQ(errno, E2BIG);
    EXPECT_EQ(ileft, 1u);
    // op already points at the second half of out, so giving back four bytes lets the same call go
    // on with 'B'. Nothing is converted twice or lost.
    oleft = 4;
    EXPECT_EQ(icv_convert(conv, &ip, &ileft, &op, &oleft), 0u);
    EXPECT_EQ(std::string(out, 8), bytes({'A', 0, 0, 0, 'B', 0, 0, 0}));
    // With no output buffer the reset just restores the state and reports zero.
    EXPECT_EQ(icv_reset(conv, nullptr, nullptr), 0u);
    int32_t arg = 0;
    // A request number the module does not know fails with ENOTSUP, and a known one with a null
    // argument fails as well instead of writing through it.
    EXPECT_EQ(icv_control(conv, 99, &arg), -1);
    EXPECT_EQ(errno, ENOTSUP);
    EXPECT_EQ(icv_control(conv, CTL_GET_FLAGS, nullptr), -1);
    icv_close(conv);
}

TEST_F(HostToyConversion, OneShotConversionGoesThroughTheModule)
{
    // The toy module reads "^J" as a newline, so four input bytes become three characters and
    // twelve output bytes. One-shot conversion needs no open conversion, just the loaded module.
    const std::string in = "a^Jb";
    char out[16];
    // Both lengths are in and out: sizes on the way in, bytes left over on return. Here inlen ends
    // at 0 and outlen at 4.
    size_t inlen = in.size(), outlen = sizeof out;
    EXPECT_EQ(icv_convert_string(module_, in.data(), &inlen, out, &outlen, 0), 0u);
    EXPECT_EQ(inlen, 0u);
    EXPECT_EQ(std::string(out, sizeof out - outlen), bytes({'a', 0, 0, 0, '\n', 0, 0, 0, 'b', 0, 0, 0}));
}

TEST(HostNullArguments, AreRefusedWithoutCallingTheModule)
{
    const char *ip = "x";
    size_t left = 1;
    // Without a conversion there is no module to ask, so the host sets EBADF itself, as for a bad
    // descriptor.
    EXPECT_EQ(icv_convert(nullptr, &ip, &left, nullptr, nullptr), static_cast<size_t>(-1));
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(icv_reset(nullptr, nullptr, nullptr), static_cast<size_t>(-1));
    EXPECT_EQ(icv_open("TOY", "UCS-4LE", fake_dir, 0, nullptr, nullptr), ICV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(icv_module_load("TOY", "UCS-4LE", "", nullptr, nullptr), ICV_ERR_BAD_ARGUMENT);
    // Closing or unloading null does nothing, so clean-up code may run after a failed open or
    // load. A crash here would fail the test.
    icv_close(nullptr);
    icv_module_unload(nullptr);
}

// The module the build makes, loaded the way a host loads it.
class HostRealModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The error record is passed so that a load failure prints its reason with the assertion.
        icv_error err{};
        ASSERT_EQ(icv_module_load("HZ-GB2312", "UCS-4LE", real_dir, &module_, &err), ICV_OK) << err.detail;
    }
    void TearDown() override { icv_module_unload(module_); }
    icv_module *module_ = nullptr;
};

// "~{", the GB2312 pair 30 21 (U+554A), "~}", "A".
const std::string hz_sample = "~{0!~}A";
// U+554A in little-endian order is 4A 55 00 00. The shift sequences produce no output of their
// own, so nine input bytes give eight.
const std::string hz_sample_ucs4 = bytes({0x4A, 0x55, 0, 0, 'A', 0, 0, 0});

TEST_F(HostRealModule, ConvertsStreamingAndOneShot)
{
    icv_conv *conv = nullptr;
    ASSERT_EQ(icv_conv_open(module_, 0, &conv, nullptr), ICV_OK);
    EXPECT_EQ(convert_all(conv, hz_sample), hz_sample_ucs4);
    icv_close(conv);

    // The eight bytes of output leave half of this buffer free, and outlen returns that remainder.
    char out[16];
    size_t inlen = hz_sample.size(), outlen = sizeof out;
    EXPECT_EQ(icv_convert_string(module_, hz_sample.data(), &inlen, out, &outlen, 0), 0u);
    EXPECT_EQ(std::string(out, sizeof out - outlen), hz_sample_ucs4);
}

TEST_F(HostRealModule, FlagsGivenAtOpenAndByControlRequestTakeEffect)
{
    // The literal is split because a hex escape takes every hex digit that follows, and the B
    // would become part of it.
    const std::string bad = "A\x80"
                            "B";
    icv_conv *conv = nullptr;
    ASSERT_EQ(icv_conv_open(module_, ILLEGAL_DISCARD, &conv, nullptr), ICV_OK);
    // With the discard flag the byte 0x80 vanishes and the text around it survives.
    EXPECT_EQ(convert_all(conv, bad), bytes({'A', 0, 0, 0, 'B', 0, 0, 0}));
    int32_t flags = STR_REPLACE_INVALID;
    // The flags of an open conversion can be changed between calls. The same input now gets a '?'
    // where the bad byte stood.
    EXPECT_EQ(icv_control(conv, CTL_SET_FLAGS, &flags), 0);
    EXPECT_EQ(convert_all(conv, bad), bytes({'A', 0, 0, 0, '?', 0, 0, 0, 'B', 0, 0, 0}));
    icv_close(conv);
}

TEST_F(HostRealModule, ResetReturnsTheReaderToAsciiMode)
{
    icv_conv *conv = nullptr;
    ASSERT_EQ(icv_open("HZ-GB2312", "UCS-4LE", real_dir, 0, &conv, nullptr), ICV_OK);
    // The input stops inside GB mode, with no "~}". A state left over from it would make the next
    // "0!" read as U+554A again instead of two ASCII characters.
    EXPECT_EQ(convert_all(conv, "~{0!"), bytes({0x4A, 0x55, 0, 0}));
    // convert_all ended with a reset: "0!" is ASCII again.
    EXPECT_EQ(convert_all(conv, "0!"), bytes({'0', 0, 0, 0, '!', 0, 0, 0}));
    icv_close(conv);
}

/* ---- Names: case and aliases ------------------------------------------ */

// Resolves name in dir; the status and the canonical name.
std::pair<icv_status, std::string> resolved(const char *name, const char *dir)
{
    // The filler text would show up in the comparison if the call reported success without writing
    // a name.
    char canonical[ICV_NAME_MAX + 1] = "untouched";
    icv_error err{};
    icv_status s = icv_resolve_name(name, dir, canonical, sizeof canonical, &err);
    // The record has to agree with the return value on success as well as on failure.
    EXPECT_EQ(err.status, s);
    return {s, canonical};
}

// A directory with two module files (empty: resolution never loads) and an
// alias file with good lines among every kind of bad one.
class HostNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir.write("HZ-GB2312%UTF-8.so", "");
        dir.write("UCS-4LE%HZ-GB2312.so", "");
        // The line with the zero byte is built as a std::string of 22 bytes, its newline included,
        // because a plain literal would end at the zero. The overlong name after it is one
        // character past ICV_NAME_MAX.
        dir.write(ICV_ALIAS_FILE, "# aliases\n"
                                  "alias HZ HZ-GB2312\n"
                                  "  alias\tcshz   hz-gb2312   # target in another case, trailing comment\n"
                                  "alias UTF8 UTF-8\r\n"
                                  "alias hz OTHER\n"              /* given again: the first stays */
                                  "alias ../up HZ-GB2312\n"       /* path pieces in the alias */
                                  "alias EVIL ../../etc/passwd\n" /* and in the target */
                                  "alias SLASH a/b\n"
                                  "alias PCT A%B\n"
                                  "alias SELF self\n"       /* an alias of itself */
                                  "ALIAS UPPER HZ-GB2312\n" /* keyword is lower case */
                                  "alias TOO MANY FIELDS\n"
                                  "alias ONLYONE\n"
                                  "module X Y Z 1\n" +
                                      std::string("alias NUL\0X HZ-GB2312\n", 22) + "alias " +
                                      std::string(ICV_NAME_MAX + 1, 'L') +
                                      " HZ-GB2312\n"
                                      "alias LAST UTF-8"); /* no final newline */
    }
    // GoogleTest makes a new fixture object for each test, so each one gets a fresh directory and
    // may change it freely.
    TempDir dir;
};

TEST_F(HostNames, ResolveCaseAndAliasesToTheModuleFilesSpelling)
{
    // The result is spelled as in the module file names. "CSHZ" matches the alias cshz without
    // regard to case, its target hz-gb2312 is then matched to a file, and HZ-GB2312 comes back.
    // "utf8" shows that the carriage return is not part of the target, and "Hz" that the first
    // definition holds. A name nobody defines is no error and is returned as given.
    const struct {
        const char *name;
        const char *canonical;
    } cases[] = {
        {"HZ-GB2312", "HZ-GB2312"},
        {"hz-gb2312", "HZ-GB2312"},
        {"Hz", "HZ-GB2312"},
        {"CSHZ", "HZ-GB2312"},
        {"utf8", "UTF-8"},
        {"Utf-8", "UTF-8"},
        {"ucs-4le", "UCS-4LE"},
        {"LAST", "UTF-8"},
        {"unknown", "unknown"},
        // Ignored lines define nothing.
        {"EVIL", "EVIL"},
        {"SLASH", "SLASH"},
        {"PCT", "PCT"},
        {"SELF", "SELF"},
        {"UPPER", "UPPER"},
        {"TOO", "TOO"},
        {"ONLYONE", "ONLYONE"},
        {"NUL", "NUL"},
        {"X", "X"},
    };
    for (const auto &c : cases) {
        const auto [status, canonical] = resolved(c.name, dir.path().c_str());
        EXPECT_EQ(status, ICV_OK) << c.name;
        EXPECT_EQ(canonical, c.canonical) << c.name;
    }
}

TEST_F(HostNames, BadNamesAreRefusedBeforeAnyLookup)
{
    // Kept in a named string, because the list in the loop holds just a pointer into it.
    const std::string too_long(ICV_NAME_MAX + 1, 'L');
    for (const char *name : {"", "../up", "a/b", "A%B", "..", "x\x01", "x y", "\xC3\xA9", too_long.c_str()})
        EXPECT_EQ(resolved(name, dir.path().c_str()).first, ICV_ERR_BAD_NAME) << name;
    icv_module *m = nullptr;
    EXPECT_EQ(icv_module_load("../up", "UTF-8", dir.path().c_str(), &m, nullptr), ICV_ERR_BAD_NAME);
    // EVIL is a proper name, but its alias line was ignored for its target. It therefore stays
    // EVIL, and no module file has that name.
    EXPECT_EQ(icv_module_load("EVIL", "UTF-8", dir.path().c_str(), &m, nullptr), ICV_ERR_MODULE_NOT_FOUND);

    // "HZ-GB2312" needs ten bytes with its terminator. The call reports the short buffer instead
    // of returning a cut name, which could be taken for another encoding.
    char small[4];
    EXPECT_EQ(icv_resolve_name("hz", dir.path().c_str(), small, sizeof small, nullptr), ICV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(icv_resolve_name("hz", dir.path().c_str(), nullptr, 0, nullptr), ICV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(icv_resolve_name(nullptr, dir.path().c_str(), small, sizeof small, nullptr), ICV_ERR_BAD_ARGUMENT);
}

TEST_F(HostNames, AliasesAreListedInFileOrderOnceEach)
{
    std::vector<std::string> got;
    icv_error err{};
    ASSERT_EQ(icv_list_aliases(
                  dir.path().c_str(),
                  [](const char *alias, const char *canonical, void *ctx) {
                      static_cast<std::vector<std::string> *>(ctx)->push_back(std::string(alias) + "=" + canonical);
                      return 0;
                  },
                  &got, &err),
              ICV_OK);
    // Targets are listed as written in the file, so cshz shows hz-gb2312 in lower case. The second
    // hz is left out because it differs from HZ in case alone.
    EXPECT_EQ(got, (std::vector<std::string>{"HZ=HZ-GB2312", "cshz=hz-gb2312", "UTF8=UTF-8", "LAST=UTF-8"}));
    EXPECT_EQ(icv_list_aliases(dir.path().c_str(), nullptr, nullptr, &err), ICV_ERR_BAD_ARGUMENT);
}

TEST_F(HostNames, AnEarlierDirectoryOnThePathDefinesAnAliasFirst)
{
    TempDir first;
    // Both directories define UTF8 with different targets, so the result tells which file was
    // used.
    first.write(ICV_ALIAS_FILE, "alias UTF8 UCS-4LE\n");
    const std::string path = first.path() + ":" + dir.path();
    ScopedEnv env(ICV_MODULE_PATH_ENV, path.c_str());
    EXPECT_EQ(resolved("utf8", nullptr).second, "UCS-4LE");
    // The first alias file does not hide the second one as a whole: names it lacks are still taken
    // from later directories.
    EXPECT_EQ(resolved("hz", nullptr).second, "HZ-GB2312");
}

TEST(HostNamesWithoutAliasFile, CaseStillMatchesAndOtherNamesStayAsGiven)
{
    TempDir dir;
    dir.write("HZ-GB2312%UTF-8.so", "");
    EXPECT_EQ(resolved("hz-gb2312", dir.path().c_str()).second, "HZ-GB2312");
    EXPECT_EQ(resolved("hz", dir.path().c_str()).second, "hz");
    // Resolving is not the place where a missing directory is reported: the name just stays as
    // given.
    EXPECT_EQ(resolved("hz", "/nonexistent/modules").second, "hz");
}

TEST(HostNamesRealModules, LoadThroughAliasesAndConvert)
{
    // The path of the loaded module shows how both names were resolved, since it carries the
    // canonical spelling whatever the caller wrote.
    const struct {
        const char *from, *to, *file;
    } cases[] = {
        {"hz", "utf8", "/HZ-GB2312%UTF-8.so"},
        {"HZGB2312", "UTF-8", "/HZ-GB2312%UTF-8.so"},
        {"cshz", "ucs-4le", "/HZ-GB2312%UCS-4LE.so"},
        {"Utf8", "HZ-GB-2312", "/UTF-8%HZ-GB2312.so"},
    };
    for (const auto &c : cases) {
        icv_conv *conv = nullptr;
        icv_error err{};
        ASSERT_EQ(icv_open(c.from, c.to, real_dir, 0, &conv, &err), ICV_OK) << c.from << " " << err.detail;
        EXPECT_EQ(icv_module_path(icv_conv_module(conv)), std::string(real_dir) + c.file);
        icv_close(conv);
    }
    icv_conv *conv = nullptr;
    ASSERT_EQ(icv_open("hz", "utf8", real_dir, 0, &conv, nullptr), ICV_OK);
    // U+554A is E5 95 8A in UTF-8, the bits 0101 010101 001010 spread over three bytes.
    EXPECT_EQ(convert_all(conv, "A~{0!~}"), "A\xE5\x95\x8A");
    icv_close(conv);

    icv_error err{};
    EXPECT_EQ(icv_open("hz", "no-such", real_dir, 0, &conv, &err), ICV_ERR_MODULE_NOT_FOUND);
    // The message names the file that was sought, with the source already resolved and the unknown
    // target as the caller gave it.
    EXPECT_NE(std::string(err.detail).find("HZ-GB2312%no-such.so"), std::string::npos) << err.detail;
}

/* ---- The alias file and the directory, read once per process ---------- */

// Gives path a modification time long past, as a file that has settled.
void age(const std::string &path, time_t when = 1600000000)
{
    // Access and modification time are both set. With a fixed time, a rewritten file can be given
    // exactly the stamp it had before, whatever the clock says.
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST(HostAliasFile, IsReadOnceAndAgainWhenItsSizeOrTimeChanges)
{
    TempDir dir;
    dir.write("HZ-GB2312%UTF-8.so", "");
    const std::string file = dir.path() + "/" + ICV_ALIAS_FILE;
    // FIRST and OTHER have the same number of letters on purpose, so swapping one for the other
    // leaves the file size as it was.
    dir.write(ICV_ALIAS_FILE, "alias FIRST HZ-GB2312\n");
    age(file);
    EXPECT_EQ(resolved("first", dir.path().c_str()).second, "HZ-GB2312");
    // Rewritten in place to the same size and given back its time: the
    // text read before still holds.
    dir.write(ICV_ALIAS_FILE, "alias OTHER HZ-GB2312\n");
    age(file);
    EXPECT_EQ(resolved("first", dir.path().c_str()).second, "HZ-GB2312");
    // The new alias is not seen yet, so the name comes back unchanged.
    EXPECT_EQ(resolved("other", dir.path().c_str()).second, "other");
    // Another time, another size, another file under the name: read again.
    age(file, 1600000001);
    EXPECT_EQ(resolved("other", dir.path().c_str()).second, "HZ-GB2312");
    // LONGER adds one byte, and the time stays at the last value used, so the size alone has to
    // cause the new read.
    dir.write(ICV_ALIAS_FILE, "alias LONGER HZ-GB2312\n");
    age(file, 1600000001);
    EXPECT_EQ(resolved("longer", dir.path().c_str()).second, "HZ-GB2312");
    dir.write("replacement", "alias THIRD HZ-GB2312\n");
    age(dir.path() + "/replacement", 1600000001);
    // rename puts a different file under the same name in one step, with the modification time the
    // old one had.
    ASSERT_EQ(std::rename((dir.path() + "/replacement").c_str(), file.c_str()), 0);
    EXPECT_EQ(resolved("third", dir.path().c_str()).second, "HZ-GB2312");
    ASSERT_EQ(unlink(file.c_str()), 0);
    // Once the file is gone its aliases must go too, rather than live on from the text read
    // before.
    EXPECT_EQ(resolved("third", dir.path().c_str()).second, "third");
}

TEST(HostAliasFile, ANewModuleInTheDirectoryIsSeen)
{
    TempDir dir;
    dir.write("HZ-GB2312%UTF-8.so", "");
    // The directory gets an old time before the first lookup reads it. Adding a file then moves
    // that time to the present, which marks the remembered listing as out of date.
    age(dir.path());
    EXPECT_EQ(resolved("ucs-4le", dir.path().c_str()).second, "ucs-4le");
    dir.write("UCS-4LE%HZ-GB2312.so", "");
    EXPECT_EQ(resolved("ucs-4le", dir.path().c_str()).second, "UCS-4LE");
}

TEST(HostAliasFile, AFileOfAMebibyteIsReadToItsLastLine)
{
    TempDir dir;
    dir.write("HZ-GB2312%UTF-8.so", "");
    std::string text;
    int n = 0;
    // A line is 21 bytes plus the digits of its number, well below 64, so the text ends close to
    // 2^20 bytes without passing it.
    while (text.size() < (1u << 20) - 64)
        text += "alias NAME" + std::to_string(n++) + " HZ-GB2312\n";
    dir.write(ICV_ALIAS_FILE, text);
    // n was already raised past the last line, so that line carries n - 1. Looking it up fails if
    // the file is cut short or read just in part.
    const std::string last = "name" + std::to_string(n - 1);
    EXPECT_EQ(resolved(last.c_str(), dir.path().c_str()).second, "HZ-GB2312");
    EXPECT_EQ(resolved("name0", dir.path().c_str()).second, "HZ-GB2312");
}

TEST(HostAliasFile, AFifoOrDirectoryIsRefusedWithoutWaiting)
{
    const struct {
        const char *what;
        // The lambdas capture nothing, so they convert to this plain function pointer.
        int (*make)(const char *);
        const char *reason;
    } cases[] = {
        {"FIFO", [](const char *p) { return mkfifo(p, 0644); }, "not a regular file (a FIFO)"},
        {"directory", [](const char *p) { return mkdir(p, 0755); }, "not a regular file"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        dir.write("HZ-GB2312%UTF-8.so", "");
        const std::string file = dir.path() + "/" + ICV_ALIAS_FILE;
        ASSERT_EQ(c.make(file.c_str()), 0) << c.what;
        // In a child, so that a read that blocks ends the case rather than the run.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Opening a FIFO to read waits for a writer, and none comes. If that happens, SIGALRM
            // ends the child after ten seconds.
            alarm(10);
            char canonical[ICV_NAME_MAX + 1];
            icv_error err{};
            const icv_status s = icv_resolve_name("hz", dir.path().c_str(), canonical, sizeof canonical, &err);
            // The whole message is compared, path and reason, so the FIFO and the directory must
            // each get their own wording.
            const bool said = std::string(err.detail) == file + ": " + c.reason;
            icv_conv *conv = nullptr;
            const icv_status opened = icv_open("hz", "utf-8", dir.path().c_str(), 0, &conv, nullptr);
            const icv_status listed = icv_list_aliases(
                dir.path().c_str(), [](const char *, const char *, void *) { return 0; }, nullptr, nullptr);
            // A failed expectation in the child would not reach the parent, so the verdict travels
            // as the exit status. _exit also avoids flushing output buffers copied from the parent
            // a second time.
            _exit(s == ICV_ERR_ALIAS_FILE && said && opened == ICV_ERR_ALIAS_FILE && listed == ICV_ERR_ALIAS_FILE ? 0
                                                                                                                  : 1);
        }
        int ws = 0;
        ASSERT_EQ(waitpid(pid, &ws, 0), pid);
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0)
            << c.what << (WIFSIGNALED(ws) ? ": blocked until the alarm" : ": not refused as it should be");
    }
    EXPECT_STREQ(icv_status_name(ICV_ERR_ALIAS_FILE), "ICV_ERR_ALIAS_FILE");
}

TEST(HostOpenByNames, ANameRefusedStaysRefusedAfterAnOpenOfGoodOnes)
{
    // An open remembered for its names and directory must not answer for
    // names that only spell the same when run together.
    icv_conv *conv = nullptr;
    // A good open has to come first, so that there is something remembered that a wrong match
    // could find.
    ASSERT_EQ(icv_open("HZ-GB2312", "UTF-8", real_dir, 0, &conv, nullptr), ICV_OK);
    icv_close(conv);
    // The string holds a newline, which the name rule refuses. If remembered opens were looked up
    // before names are checked, under pieces run together, such a string might match one.
    const std::string joined = std::string("UTF-8\nd") + real_dir;
    ScopedEnv env(ICV_MODULE_PATH_ENV, nullptr);
    EXPECT_EQ(icv_open("HZ-GB2312", joined.c_str(), nullptr, 0, &conv, nullptr), ICV_ERR_BAD_NAME);
    EXPECT_EQ(icv_open("HZ-GB2312\nUTF-8", "", real_dir, 0, &conv, nullptr), ICV_ERR_BAD_NAME);
}

TEST(HostOpenByNames, ThreadsOpeningAtOnceShareTheLoadedModule)
{
    // Names, directories and libraries are remembered for the process:
    // threads that open, convert and close at once all get whole results.
    constexpr int threads = 8, opens = 300;
    // Sized before the threads start, and each thread writes just its own element, so the counts
    // need no lock. They are read after all threads have been joined.
    std::vector<int> good(threads, 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back([t, &good] {
            for (int i = 0; i < opens; i++) {
                icv_conv *conv = nullptr;
                // Odd threads use the alias and even ones the canonical name, so both ways of
                // reaching the same module run at once.
                if (icv_open(t % 2 ? "hz" : "HZ-GB2312", "utf8", real_dir, 0, &conv, nullptr) != ICV_OK)
                    continue;
                // A failed open or a wrong result adds nothing, so a thread reaches 300 just when
                // every round was right.
                good[t] += convert_all(conv, "A~{0!~}") == "A\xE5\x95\x8A";
                icv_close(conv);
            }
        });
    for (std::thread &th : pool)
        th.join();
    for (int t = 0; t < threads; t++)
        EXPECT_EQ(good[t], opens) << "thread " << t;
}

TEST(HostDefaultModuleDir, StaysAbsoluteWhenTheLibraryIsKnownByARelativeName)
{
    // A copy of the library with no module directory beside it, loaded by
    // a name relative to the working directory.
    TempDir dir;
    const std::string lib = dir.path() + "/lib";
    ASSERT_EQ(mkdir(lib.c_str(), 0755), 0);
    std::filesystem::copy_file(ICV_HOST_LIBRARY, lib + "/libicvhost.so.1");
    const std::string out = dir.path() + "/out";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child starts in the scratch directory, so "lib/libicvhost.so.1" names the copy there.
    // The working directory of the test process itself stays as it is.
    posix_spawn_file_actions_addchdir_np(&fa, dir.path().c_str());
    // Descriptor 1 is the child's standard output, which the test reads back from this file.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> env_store;
    for (char **e = environ; *e; e++)
        if (std::strncmp(*e, ICV_MODULE_PATH_ENV "=", sizeof ICV_MODULE_PATH_ENV) != 0)
            env_store.emplace_back(*e);
    std::vector<char *> envp;
    // Pointers are taken after env_store is complete, because a growing vector moves its strings
    // and would leave earlier pointers dangling.
    for (std::string &e : env_store)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> command = icv_test::target_command(ICV_MODULE_DIR_PROBE, {"lib/libicvhost.so.1"});
    std::vector<char *> argv = icv_test::argv_of(command);
    pid_t pid = -1;
    // posix_spawn does not search PATH and returns an error number rather than setting errno. A
    // relative program path would be looked up from the child's new directory.
    ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    ASSERT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << ws;
    std::ifstream f(out);
    std::string shown;
    std::getline(f, shown);
    // rfind with position 0 can match just at the start, so this asks whether the path begins with
    // a slash.
    EXPECT_EQ(shown.rfind('/', 0), 0u) << shown;
    EXPECT_EQ(shown.find("lib/.."), std::string::npos) << shown;
}

} // namespace
