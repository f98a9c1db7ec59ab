#pragma once
// The one Windows message formatter behind every error-text function.
// Windows only.

#include <windows.h>

#include <string>

// The message text of `code` from the system (module none) or from the
// module's message table, for the user-default language with inserts
// ignored, in UTF-8 without trailing carriage returns, line feeds and spaces.
// False, with the lookup's own error in GetLastError, when there is none.
bool format_system_message(unsigned long code, HMODULE module, std::string& text);
