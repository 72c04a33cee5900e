// Whole numbers as users type them, through std::from_chars with its range
// check, so that no overflow can slip through.
#include "common/number.h"

#include <charconv>
#include <cstring>

int parse_whole_number(const char *text, int low, int high, int *value)
{
    if (!text || text[0] < '0' || text[0] > '9')
        return -1; // from_chars would take a leading '-'
    const char *end = text + std::strlen(text);
    unsigned long long n = 0;
    const std::from_chars_result r = std::from_chars(text, end, n);
    if (r.ec != std::errc() || r.ptr != end)
        return -1;
    if (n < static_cast<unsigned long long>(low) || n > static_cast<unsigned long long>(high))
        return -1;
    *value = static_cast<int>(n);
    return 0;
}
