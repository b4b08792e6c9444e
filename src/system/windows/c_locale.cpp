#include "system/c_locale.h"

#include <locale.h>
#include <stdlib.h>

namespace {

// The "C" locale as an object of the C runtime, made once; null when it
// cannot be made.
_locale_t CLocale() {
  static const _locale_t c = _create_locale(LC_ALL, "C");
  return c;
}

}  // namespace

double StrtodInCLocale(const char* text) {
  const _locale_t c = CLocale();
  // Without one, the process's own: "C" unless something called setlocale,
  // which this program never does.
  if (c == nullptr) return strtod(text, nullptr);
  return _strtod_l(text, nullptr, c);
}
