// Reads the user's numeric locale without changing the process locale.
#include "platform/Regional.h"

#include <langinfo.h>
#include <locale.h>

namespace exprparser {

namespace {

// The radix character of the user's LC_NUMERIC, or '.' when it cannot be read
// or is not a single byte.
char UserRadixChar() {
    locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr))
        return '.';
    const char *radix = nl_langinfo_l(RADIXCHAR, loc);
    char result = '.';
    if (radix != nullptr && radix[0] != '\0' && radix[1] == '\0')
        result = radix[0];
    freelocale(loc);
    return result;
}

} // namespace

TRegionalSettings TRegionalSettings::FromSystem() {
    TRegionalSettings settings;
    settings.DecimalSeparator = UserRadixChar();
    settings.ListSeparator = settings.DecimalSeparator == ',' ? ';' : ',';
    return settings;
}

} // namespace exprparser
