#pragma once
// Hexadecimal digits, for every escape, dump and hex form in the code base. Header only (C and C++),
// so that a library that needs nothing else of this layer includes it without linking it.

#ifdef __cplusplus
extern "C" {
#endif

// The value of a digit ('0'-'9', 'a'-'f', 'A'-'F'); -1 for any other character.
static inline int QVHexDigitValue(unsigned int c) {
    if (c >= '0' && c <= '9') {
        return (int)(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return (int)(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return (int)(c - 'A' + 10);
    }
    return -1;
}

// The digit of the low four bits of value: "0"-"9", then "A"-"F", or "a"-"f" when not uppercase.
static inline char QVHexDigit(unsigned int value, int uppercase) {
    return (uppercase ? "0123456789ABCDEF" : "0123456789abcdef")[value & 15];
}

#ifdef __cplusplus
}
#endif
