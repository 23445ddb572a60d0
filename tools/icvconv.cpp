/*
 * icvconv: converts files between encodings through the project's
 * conversion modules, in the manner of iconv(1). This file holds the
 * command line: options, the checks made before any byte is converted,
 * and the order of open, convert, reset and close. The streaming itself is
 * in stream_converter.cpp.
 *
 * Exit status: 0 success, 1 conversion or I/O errors, 2 usage errors
 * (options, encoding names, a missing or unusable module).
 */
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "generic_iconv/generic_iconv.h"
#include "host/icv_host.h"
#include "tools/encoding_traits.h"
#include "tools/messages.h"
#include "tools/output_sink.h"
#include "tools/progress.h"
#include "tools/translit_plugin_probe.h"
#include "tools/stream_converter.h"

namespace {

constexpr int exit_ok = 0;
constexpr int exit_conversion = 1;
constexpr int exit_usage = 2;

constexpr size_t default_read_size = 64 * 1024;
constexpr size_t max_read_size = 16 * 1024 * 1024;
constexpr size_t output_size = 256 * 1024;
constexpr long default_progress_interval_ms = 250;

// Policies a person can pick; only one of each group at a time.
enum class PolicyGroup { invalid_input, unmappable, restore };

struct Policy {
    const char *option;
    uint32_t bits;
    PolicyGroup group;
};

constexpr Policy policies[] = {
    {"discard-invalid", ILLEGAL_DISCARD, PolicyGroup::invalid_input},
    {"replace-invalid", STR_REPLACE_INVALID, PolicyGroup::invalid_input},
    {"hex-invalid", ILLEGAL_REPLACE_HEX, PolicyGroup::invalid_input},
    {"restore-hex", ILLEGAL_HEX_TO_BYTE | NON_ID_HEX_TO_BYTE, PolicyGroup::restore},
    {"translit", NON_ID_TRANSLITERATE, PolicyGroup::unmappable},
    {"discard-unmappable", NON_ID_DISCARD, PolicyGroup::unmappable},
    {"hex-unmappable", NON_ID_REPLACE_HEX, PolicyGroup::unmappable},
};
constexpr int policy_count = sizeof policies / sizeof policies[0];

// Option values of long options without a short form; policies use
// option_policy_first + their index.
enum {
    option_module_dir = 256,
    option_force,
    option_buffer_size,
    option_progress_interval,
    option_policy_first,
};

struct Options {
    std::string from, to, output;
    const char *module_dir = nullptr;
    bool list = false, quiet = false, force = false;
    uint32_t flags = 0;
    int chosen_policy[3] = {-1, -1, -1};  // per group: index into policies
    size_t read_size = default_read_size;
    long progress_interval_ms = default_progress_interval_ms;
    std::vector<std::string> inputs;
};

const char usage_text[] =
    "Usage: icvconv -f FROM -t TO [OPTION...] [FILE...]\n"
    "  or:  icvconv -l [--module-dir DIR]\n"
    "Convert FILEs (standard input when none is given, or for \"-\") from encoding\n"
    "FROM to encoding TO through the conversion module FROM%TO.so.\n"
    "\n"
    "  -f, --from-code=NAME    encoding of the input\n"
    "  -t, --to-code=NAME      encoding of the output\n"
    "  -o, --output=FILE       write to FILE instead of standard output\n"
    "  -l, --list              list the conversions available\n"
    "      --module-dir=DIR    look for modules in DIR only (default: $" ICV_MODULE_PATH_ENV ",\n"
    "                          a colon-separated list, else the installed modules)\n"
    "\n"
    "Invalid input (at most one of these; without one, conversion stops there):\n"
    "  -c, --discard-invalid   drop it\n"
    "      --replace-invalid   write \"?\" in its place\n"
    "      --hex-invalid       write each of its bytes as IL--XX\n"
    "Characters the output encoding lacks (at most one of these; default \"?\"):\n"
    "      --translit          transliterate them through the plug-in\n"
    "      --discard-unmappable  drop them\n"
    "      --hex-unmappable    write each of their input bytes as NI--XX\n"
    "Escapes in the input:\n"
    "      --restore-hex       turn IL--XX and NI--XX back into the byte XX\n"
    "\n"
    "  -q, --quiet             no progress line and no notes\n"
    "      --force             write to a terminal even when TO is not text (UCS-4, UTF-16...)\n"
    "  -h, --help              show this help\n"
    "  -V, --version           show the version\n"
    "\n"
    "Several FILEs form one stream: the conversion state carries from one to the\n"
    "next and is reset once at the end; a character may not be split across files.\n"
    "On invalid or incomplete input the output converted so far is written and the\n"
    "message names the file, byte offset, line and bytes.\n"
    "\n"
    "Exit status: 0 success, 1 conversion or I/O error, 2 usage error.\n";

const char version_text[] =
    "icvconv (hzgb2312-iconv) " ICV_VERSION "\n"
    "Copyright (c) 2026 the hzgb2312-iconv authors.\n"
    "License MIT: <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// --help and --version: the text, then exit 0 only if it was written.
[[noreturn]] void print_and_exit(const char *text)
{
    bool ok = std::fputs(text, stdout) >= 0;
    ok = std::fflush(stdout) == 0 && ok;
    std::exit(ok ? exit_ok : exit_conversion);
}

[[noreturn]] void usage_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

void usage_error(const char *fmt, ...)
{
    std::fputs("icvconv: ", stderr);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputs("\nTry 'icvconv --help' for more information.\n", stderr);
    std::exit(exit_usage);
}

size_t parse_size(const char *option, const char *text, size_t low, size_t high)
{
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (errno || end == text || *end || *text == '-' || v < low || v > high)
        usage_error("--%s needs a number from %zu to %zu, not '%s'", option, low, high, text);
    return static_cast<size_t>(v);
}

void choose_policy(Options &opt, int index)
{
    const Policy &p = policies[index];
    int &slot = opt.chosen_policy[static_cast<int>(p.group)];
    if (slot >= 0 && slot != index)
        usage_error("--%s and --%s cannot be used together", policies[slot].option, p.option);
    slot = index;
    opt.flags |= p.bits;
}

Options parse_options(int argc, char **argv)
{
    std::vector<option> longopts = {
        {"from-code", required_argument, nullptr, 'f'},
        {"to-code", required_argument, nullptr, 't'},
        {"output", required_argument, nullptr, 'o'},
        {"list", no_argument, nullptr, 'l'},
        {"module-dir", required_argument, nullptr, option_module_dir},
        {"quiet", no_argument, nullptr, 'q'},
        {"force", no_argument, nullptr, option_force},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        // For tests: the size of each read, and the progress line's interval.
        {"buffer-size", required_argument, nullptr, option_buffer_size},
        {"progress-interval", required_argument, nullptr, option_progress_interval},
    };
    for (int i = 0; i < policy_count; i++)
        longopts.push_back({policies[i].option, no_argument, nullptr, option_policy_first + i});
    longopts.push_back({nullptr, 0, nullptr, 0});

    Options opt;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":f:t:o:lcqhV", longopts.data(), nullptr)) != -1) {
        switch (c) {
        case 'f': opt.from = optarg; break;
        case 't': opt.to = optarg; break;
        case 'o': opt.output = optarg; break;
        case 'l': opt.list = true; break;
        case 'c': choose_policy(opt, 0); break;
        case 'q': opt.quiet = true; break;
        case 'h': print_and_exit(usage_text);
        case 'V': print_and_exit(version_text);
        case option_module_dir: opt.module_dir = optarg; break;
        case option_force: opt.force = true; break;
        case option_buffer_size:
            opt.read_size = parse_size("buffer-size", optarg, 1, max_read_size);
            break;
        case option_progress_interval:
            opt.progress_interval_ms = static_cast<long>(parse_size("progress-interval", optarg, 0, 60000));
            break;
        case ':': usage_error("option '%s' needs an argument", argv[optind - 1]);
        case '?':
            if (std::strncmp(argv[optind - 1], "--", 2) == 0) {
                const char *arg = argv[optind - 1];
                if (const char *eq = std::strchr(arg, '='))
                    usage_error("option '%.*s' takes no argument", static_cast<int>(eq - arg), arg);
                usage_error("unknown option '%s'", arg);
            }
            usage_error("unknown option '-%c'", optopt);
        default:
            choose_policy(opt, c - option_policy_first);
            break;
        }
    }
    for (int i = optind; i < argc; i++)
        opt.inputs.emplace_back(argv[i]);
    if (opt.module_dir && !*opt.module_dir)
        usage_error("--module-dir needs a directory name");
    if (!opt.list) {
        if (opt.from.empty() || opt.to.empty())
            usage_error("both -f FROM and -t TO are needed");
        if (opt.inputs.empty())
            opt.inputs.emplace_back("-");
    }
    return opt;
}

// The aliases of the module directories, for the listing.
struct AliasList {
    std::vector<std::pair<std::string, std::string>> entries; // alias, canonical
};

int collect_alias(const char *alias, const char *canonical, void *ctx)
{
    static_cast<AliasList *>(ctx)->entries.emplace_back(alias, canonical);
    return 0;
}

bool same_name(const std::string &a, const char *b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

// " [NAME: ALIAS ALIAS]" for a name with aliases, else nothing.
std::string aliases_of(const AliasList &aliases, const char *name)
{
    std::string text;
    for (const auto &[alias, canonical] : aliases.entries)
        if (same_name(canonical, name))
            text += " " + alias;
    return text.empty() ? text : std::string(" [") + name + ":" + text + "]";
}

int print_conversion(const char *from, const char *to, const char *, void *ctx)
{
    const AliasList &aliases = *static_cast<const AliasList *>(ctx);
    std::printf("%s -> %s%s%s\n", from, to, aliases_of(aliases, from).c_str(), aliases_of(aliases, to).c_str());
    return 0;
}

int list_conversions(const Options &opt)
{
    icv_error err{};
    AliasList aliases;
    if (icv_list_aliases(opt.module_dir, collect_alias, &aliases, &err) != ICV_OK ||
        icv_list_conversions(opt.module_dir, print_conversion, &aliases, &err) != ICV_OK) {
        report_error("%s: %s", icv_status_message(err.status), err.detail);
        return exit_usage;
    }
    return std::fflush(stdout) == 0 ? exit_ok : exit_conversion;
}

// The name as the module files spell it, for what icvconv guesses from a
// name; the name as given when it cannot be resolved (opening reports why).
std::string canonical_name(const Options &opt, const std::string &name)
{
    char canonical[ICV_NAME_MAX + 1];
    if (icv_resolve_name(name.c_str(), opt.module_dir, canonical, sizeof canonical, nullptr) != ICV_OK)
        return name;
    return canonical;
}

int exit_status_of(icv_status status)
{
    return status == ICV_ERR_OPEN_FAILED || status == ICV_ERR_NO_MEMORY ? exit_conversion : exit_usage;
}

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens the output without truncating it first, so that an output that is
// also an input is found before it is emptied. -1 after a message.
int open_output(const Options &opt, int &status)
{
    if (opt.output.empty() || opt.output == "-")
        return STDOUT_FILENO;
    int fd = ::open(opt.output.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    struct stat out_sb;
    if (fd < 0 || fstat(fd, &out_sb) != 0) {
        report_error("cannot open output file %s: %s", opt.output.c_str(), std::strerror(errno));
        status = exit_conversion;
        return -1;
    }
    if (S_ISREG(out_sb.st_mode)) {
        for (const std::string &in : opt.inputs) {
            // stat follows symbolic links; device and inode catch hard links.
            struct stat in_sb;
            const int got = in == "-" ? fstat(STDIN_FILENO, &in_sb) : ::stat(in.c_str(), &in_sb);
            if (got == 0 && same_file(in_sb, out_sb)) {
                ::close(fd);
                report_error("output file %s is also an input; write to another file", opt.output.c_str());
                status = exit_usage;
                return -1;
            }
        }
        if (ftruncate(fd, 0) != 0) {
            report_error("cannot truncate output file %s: %s", opt.output.c_str(), std::strerror(errno));
            ::close(fd);
            status = exit_conversion;
            return -1;
        }
    }
    return fd;
}

Progress *active_progress = nullptr;

void erase_progress()
{
    if (active_progress)
        active_progress->erase();
}

StreamResult convert_input(StreamConverter &converter, const std::string &input)
{
    bool is_stdin = input == "-";
    int fd = is_stdin ? STDIN_FILENO : ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        report_error("cannot open input file %s: %s", input.c_str(), std::strerror(errno));
        return StreamResult::io_error;
    }
    struct stat sb;
    uint64_t size = fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) ? static_cast<uint64_t>(sb.st_size) : 0;
    StreamResult r = converter.convert(fd, is_stdin ? "<stdin>" : input, size);
    if (!is_stdin)
        ::close(fd);
    return r;
}

int convert(const Options &opt)
{
    icv_conv *conv = nullptr;
    icv_error err{};
    if (icv_status s = icv_open(opt.from.c_str(), opt.to.c_str(), opt.module_dir, opt.flags, &conv, &err);
        s != ICV_OK) {
        report_error("%s: %s", icv_status_message(s), err.detail);
        if (s == ICV_ERR_MODULE_NOT_FOUND)
            std::fputs("icvconv: 'icvconv -l' lists the conversions available\n", stderr);
        return exit_status_of(s);
    }
    if ((opt.flags & NON_ID_TRANSLITERATE) && !opt.quiet && !translit_plugin_loaded())
        report_error("note: the transliteration plug-in %s could not be loaded; "
                     "--translit writes the replacement character instead",
                     translit_plugin_path());
    const std::string from = canonical_name(opt, opt.from), to = canonical_name(opt, opt.to);
    bool to_stdout = opt.output.empty() || opt.output == "-";
    if (to_stdout && !opt.force && isatty(STDOUT_FILENO) && is_binary_encoding(to)) {
        report_error("refusing to write %s to a terminal, where it is unreadable; "
                     "use -o FILE or a pipe, or --force",
                     to.c_str());
        icv_close(conv);
        return exit_usage;
    }
    int status = exit_ok;
    int out_fd = open_output(opt, status);
    if (out_fd < 0) {
        icv_close(conv);
        return status;
    }

    Progress progress(!opt.quiet && isatty(STDERR_FILENO), opt.progress_interval_ms);
    active_progress = &progress;
    set_message_hook(erase_progress);
    OutputSink out(out_fd, to_stdout ? "standard output" : opt.output, output_size);
    StreamConverter converter(conv, out, opt.read_size, from, newline_unit_of(from), progress);

    StreamResult result = StreamResult::ok;
    for (const std::string &input : opt.inputs) {
        result = convert_input(converter, input);
        if (result != StreamResult::ok)
            break;
    }
    // Also after an error: what was converted is written, ending in the
    // output encoding's initial state.
    StreamResult finished = out.failed() ? StreamResult::io_error : converter.finish();
    if (result == StreamResult::ok)
        result = finished;
    if (!out.close() && result == StreamResult::ok)
        result = StreamResult::io_error;
    progress.erase();
    icv_close(conv);
    if (result == StreamResult::ok && converter.non_identical() > 0 && !opt.quiet) {
        const uint64_t bytes = converter.non_identical();
        if (const size_t size = fixed_char_size(from))
            report_error("note: %" PRIu64 " character%s had no identical form in %s", bytes / size,
                         bytes / size == 1 ? "" : "s", to.c_str());
        else
            report_error("note: %" PRIu64 " input bytes had no identical form in %s", bytes, to.c_str());
    }
    return result == StreamResult::ok ? exit_ok : exit_conversion;
}

}  // namespace

int main(int argc, char **argv)
{
    Options opt = parse_options(argc, argv);
    return opt.list ? list_conversions(opt) : convert(opt);
}
