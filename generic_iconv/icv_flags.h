/*
 * The behaviour bits of a conversion (conv_flags, given at open or changed
 * through a control request) and the control requests of _icv_iconvctl.
 * Shared by the module interface and the host library's header, and
 * installed beside that header, so that a host program names the bits it
 * passes to icv_open and icv_control. Valid C.
 */
#ifndef ICV_FLAGS_H
#define ICV_FLAGS_H

/* Behaviour bits of conv_flags. */
#define STR_IGNORE_NUL 0x0001u
#define STR_REPLACE_INVALID 0x0002u
#define ILLEGAL_DISCARD 0x0100u
#define ILLEGAL_REPLACE_HEX 0x0200u
#define ILLEGAL_HEX_TO_BYTE 0x0400u
#define NON_ID_DISCARD 0x0800u
#define NON_ID_REPLACE_HEX 0x1000u
#define NON_ID_HEX_TO_BYTE 0x2000u
#define NON_ID_TRANSLITERATE 0x4000u

/* Control requests of _icv_iconvctl. */
#define CTL_GET_FLAGS 1
#define CTL_GET_DISCARD 2
#define CTL_GET_TRANSLITERATE 3
#define CTL_SET_FLAGS 4
#define CTL_SET_DISCARD 5
#define CTL_SET_TRANSLITERATE 6
#define CTL_GET_REQUEST7_VALUE 7

#endif /* ICV_FLAGS_H */
