/*
 * reliability_peak_rss LIMIT_KIB COMMAND [ARG...]: runs the command with
 * the same standard input and output, then reports on stderr its peak
 * resident memory. Exits with the command's status, or 1 when the peak
 * went above LIMIT_KIB kibibytes. The CI step for memory use runs the
 * converter through it on a long stream.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/wait.h>

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: reliability_peak_rss LIMIT_KIB COMMAND [ARG...]\n");
        return 2;
    }
    const long limit = atol(argv[1]);
    const pid_t pid = fork();
    if (pid < 0) {
        perror("reliability_peak_rss: fork");
        return 2;
    }
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        perror("reliability_peak_rss: exec");
        _exit(127);
    }
    int status = 0;
    struct rusage ru {};
    if (wait4(pid, &status, 0, &ru) < 0) {
        perror("reliability_peak_rss: wait");
        return 2;
    }
    fprintf(stderr, "peak resident memory of %s: %ld KiB (limit %ld KiB)\n", argv[2], ru.ru_maxrss, limit);
    if (!WIFEXITED(status)) {
        fprintf(stderr, "reliability_peak_rss: %s did not exit normally\n", argv[2]);
        return 1;
    }
    if (WEXITSTATUS(status) != 0)
        return WEXITSTATUS(status);
    return ru.ru_maxrss > limit ? 1 : 0;
}
