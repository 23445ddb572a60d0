/* A C program built against an installed libicvhost through pkg-config
 * alone: converts "~{0!~}A" (U+554A, then A) with the installed
 * HZ-GB2312%UCS-4LE.so, found by the library's default module path. */
#include <icv_host.h>

#include <stdio.h>
#include <string.h>

int main(void)
{
    icv_conv *conv = NULL;
    icv_error err;
    if (icv_open("HZ-GB2312", "UCS-4LE", NULL, 0, &conv, &err) != ICV_OK) {
        fprintf(stderr, "host_client: %s: %s\n", icv_status_message(err.status), err.detail);
        return 1;
    }
    const char *in = "~{0!~}A";
    size_t inleft = strlen(in);
    char out[16];
    char *op = out;
    size_t outleft = sizeof out;
    size_t r = icv_convert(conv, &in, &inleft, &op, &outleft);
    if (r != (size_t)-1)
        r = icv_reset(conv, &op, &outleft);
    icv_close(conv);
    static const char expected[] = {0x4A, 0x55, 0, 0, 0x41, 0, 0, 0};
    if (r == (size_t)-1 || inleft != 0 || (size_t)(op - out) != sizeof expected ||
        memcmp(out, expected, sizeof expected) != 0) {
        fprintf(stderr, "host_client: wrong conversion\n");
        return 1;
    }
    puts("host_client: ~{0!~}A -> U+554A U+0041");
    return 0;
}
