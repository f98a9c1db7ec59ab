/* The engine asks for the character set's name only to notice UTF-8; the
   agent matches bytes in the C locale on every platform, so it gets none. */
#ifndef QRN_REGEX_LANGINFO_H
#define QRN_REGEX_LANGINFO_H
#define CODESET 0
typedef int nl_item;
static inline const char *nl_langinfo (nl_item item) { (void) item; return ""; }
#endif
