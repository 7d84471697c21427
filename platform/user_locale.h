#pragma once
// The user's and the system's locale names, in the form "ll_CC" or
// "ll_CC@modifier" (character set dropped); empty for the C/POSIX locale.

#include <string>
#include <string_view>

namespace arv::platform {

// "de_DE.UTF-8@euro" -> "de_DE@euro"; "C", "POSIX" and "" -> "".
std::string NormalizeLocaleName(std::string_view name);

// Language of messages: LC_ALL, else LC_MESSAGES, else LANG.
std::string UserLocaleName();
// Character handling (code pages): LC_ALL, else LC_CTYPE, else LANG.
std::string UserCtypeLocaleName();
// True when the character locale's set is UTF-8. The C and POSIX locales and
// an unset locale count as UTF-8 too: they name no legacy set, and text files
// on this system are UTF-8.
bool UserCtypeIsUtf8();
// Decimal separator of the user's number format (LC_ALL, LC_NUMERIC, LANG);
// "." when the locale is unknown.
char UserDecimalSeparator();
// The system-wide default (LANG of /etc/default/locale or /etc/locale.conf),
// else the user's.
std::string SystemLocaleName();

}  // namespace arv::platform
