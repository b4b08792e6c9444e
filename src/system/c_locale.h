#pragma once

// C's reading of numbers in the "C" locale, whatever locale the process or
// its thread has been given: the decimal point is always '.'.

// As strtod(text, nullptr) in the "C" locale: the double nearest to the
// number at the start of `text`, ±HUGE_VAL when it is too large, and 0 or a
// subnormal when it is too small.
double StrtodInCLocale(const char* text);
