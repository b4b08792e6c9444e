#include "system/c_locale.h"

#include <locale.h>
#if __has_include(<xlocale.h>)
#include <xlocale.h>  // uselocale on macOS and the BSDs
#endif

#include <cstdlib>

namespace {

// The "C" locale as an object (POSIX.1-2008), made once; (locale_t)0 when
// it cannot be made.
locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
  return c;
}

}  // namespace

double StrtodInCLocale(const char* text) {
  const locale_t c = CLocale();
  // Without one, the process's own: "C" unless something called setlocale,
  // which this program never does.
  if (c == locale_t{}) return std::strtod(text, nullptr);
  // The calling thread's locale for the moment of the call only.
  const locale_t previous = uselocale(c);
  const double value = std::strtod(text, nullptr);
  uselocale(previous);
  return value;
}
