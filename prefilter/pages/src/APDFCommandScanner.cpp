#include "APDFCommandScanner.h"

uint64_t APDFCommandScanner::SkipOperator() {
    if (GetLength() == 0)
        return 0;
    const uint8_t first = GetBytes()[0];
    if (first == '\'' || first == '"')
        return Skip(1);
    APDFScanner copy(*this);
    uint64_t length = copy.SkipLetters();
    if (length == 0)
        return 0;
    length += copy.SkipChar('*');
    return Skip(length);
}
