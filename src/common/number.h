#pragma once
// The one checked parser for the whole numbers that users type: options and
// environment variables.

int parse_whole_number(const char *text, int low, int high, int *value);
// Any time. Decimal digits only (no sign, no spaces), from low to high:
// 0 with *value set, or -1 (and *value untouched) when text is not one.
