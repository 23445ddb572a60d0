// Programs the tests start are built for the target. In a cross build the
// tests run under an emulator (ICV_TEST_EMULATOR: its words joined by '|'),
// which starts the programs they start too: the machine runs none of the
// target's programs by itself.
#ifndef ICV_TESTS_SUPPORT_TARGET_PROGRAM_H
#define ICV_TESTS_SUPPORT_TARGET_PROGRAM_H

#include <string>
#include <vector>

#ifndef ICV_TEST_EMULATOR
#define ICV_TEST_EMULATOR ""
#endif

namespace icv_test {

inline constexpr bool EMULATED = ICV_TEST_EMULATOR[0] != '\0';

// The command line that runs program with args: the emulator's words first
// where there is one. Its first word is the file to start.
inline std::vector<std::string> target_command(const std::string &program, const std::vector<std::string> &args = {})
{
    std::vector<std::string> argv;
    const std::string emulator = ICV_TEST_EMULATOR;
    for (size_t at = 0; at < emulator.size();) {
        const size_t bar = emulator.find('|', at);
        const size_t end = bar == std::string::npos ? emulator.size() : bar;
        argv.push_back(emulator.substr(at, end - at));
        at = end + 1;
    }
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The pointers execv and posix_spawn take, into command's strings.
inline std::vector<char *> argv_of(std::vector<std::string> &command)
{
    std::vector<char *> argv;
    for (std::string &a : command)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// A death test that runs the test program again can run it only natively;
// under an emulator the child forks from the test instead.
inline const char *death_test_style()
{
    return EMULATED ? "fast" : "threadsafe";
}

} // namespace icv_test

#endif
