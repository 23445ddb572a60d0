/* A C program built against an installed libicvhost alone (through
 * pkg-config, or find_package(icvhost)): converts "~{0!~}A" and a stray
 * byte 0x80 with the installed HZ-GB2312%UCS-4LE.so, found by the library's
 * default module path, under ILLEGAL_REPLACE_HEX, and reads the bits back
 * with CTL_GET_FLAGS. It compiles only if the installed header defines them. */
#include <icv_host.h>
#include <stdio.h>
#include <string.h>

int main(void)
{
    icv_conv *conv = NULL;
    icv_error err;
    if (icv_open("HZ-GB2312", "UCS-4LE", NULL, ILLEGAL_REPLACE_HEX, &conv, &err) != ICV_OK) {
        fprintf(stderr, "host_client: %s: %s\n", icv_status_message(err.status), err.detail);
        return 1;
    }
    int32_t flags = 0;
    if (icv_control(conv, CTL_GET_FLAGS, &flags) != 0 || (uint32_t)flags != ILLEGAL_REPLACE_HEX) {
        fprintf(stderr, "host_client: CTL_GET_FLAGS gave %#x\n", (unsigned)flags);
        icv_close(conv);
        return 1;
    }
    const char *in = "~{0!~}A\x80";
    size_t inleft = strlen(in);
    char out[64];
    char *op = out;
    size_t outleft = sizeof out;
    size_t r = icv_convert(conv, &in, &inleft, &op, &outleft);
    if (r != (size_t)-1)
        r = icv_reset(conv, &op, &outleft);
    icv_close(conv);
    /* U+554A, A, then the escape IL--80 in place of the stray byte. */
    static const char expected[] = {0x4A, 0x55, 0, 0, 'A', 0, 0, 0, 'I', 0, 0, 0, 'L', 0, 0, 0,
                                    '-',  0,    0, 0, '-', 0, 0, 0, '8', 0, 0, 0, '0', 0, 0, 0};
    if (r == (size_t)-1 || inleft != 0 || (size_t)(op - out) != sizeof expected ||
        memcmp(out, expected, sizeof expected) != 0) {
        fprintf(stderr, "host_client: wrong conversion\n");
        return 1;
    }
    puts("host_client: ~{0!~}A 0x80 -> U+554A U+0041 IL--80");
    return 0;
}
