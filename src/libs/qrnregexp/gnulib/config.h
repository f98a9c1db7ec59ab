/* Build settings for the GNU regex engine, which is compiled from Debian's
   gnulib sources copied into the build tree. The same engine builds for
   Windows and natively, so the sanitizers and fuzzers test the code the
   agent runs. */
#ifndef QRN_REGEX_CONFIG_H
#define QRN_REGEX_CONFIG_H

#include <stdbool.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <wctype.h>

/* The engine's public names are renamed so that natively they never meet
   the C library's own regcomp() and friends (or a sanitizer's hooks on them). */
#include "regex_names.h"

/* Every allocation of the engine is counted, so that compiling a pattern can
   be given a memory limit (see regex_memory.h). */
#include "regex_memory.h"
#define malloc(n) qrn_regex_malloc(n)
#define calloc(n, m) qrn_regex_calloc(n, m)
#define realloc(p, n) qrn_regex_realloc(p, n)
#define free(p) qrn_regex_free(p)

/* The matcher's searching loops count their work (see regex_work.h). */
#include "regex_work.h"

/* No array bound on regexec's match array: it may be given none. */
#define _REGEX_NELTS(n)

#define GNULIB_REGEX_SINGLE_THREAD 1
#define HAVE_ISBLANK 1
#define HAVE_DECL_ISBLANK 1
#define HAVE_WCHAR_H 1
#define HAVE_WCTYPE_H 1
#define HAVE_ALLOCA 0

#ifndef _GNU_SOURCE
# define _GNU_SOURCE 1
#endif

/* Attributes are only hints to the compiler; none is needed. */
#define _GL_ATTRIBUTE_ALLOC_SIZE(args)
#define _GL_ATTRIBUTE_ALWAYS_INLINE
#define _GL_ATTRIBUTE_ARTIFICIAL
#define _GL_ATTRIBUTE_COLD
#define _GL_ATTRIBUTE_CONST
#define _GL_ATTRIBUTE_DEALLOC(f, i)
#define _GL_ATTRIBUTE_DEALLOC_FREE
#define _GL_ATTRIBUTE_DEPRECATED
#define _GL_ATTRIBUTE_ERROR(msg)
#define _GL_ATTRIBUTE_EXTERNALLY_VISIBLE
#define _GL_ATTRIBUTE_FALLTHROUGH __attribute__ ((__fallthrough__))
#define _GL_ATTRIBUTE_FORMAT(format)
#define _GL_ATTRIBUTE_LEAF
#define _GL_ATTRIBUTE_MALLOC
#define _GL_ATTRIBUTE_MAYBE_UNUSED __attribute__ ((__unused__))
#define _GL_ATTRIBUTE_MAY_ALIAS
#define _GL_ATTRIBUTE_NODISCARD
#define _GL_ATTRIBUTE_NOINLINE
#define _GL_ATTRIBUTE_NONNULL(args)
#define _GL_ATTRIBUTE_NONSTRING
#define _GL_ATTRIBUTE_NOTHROW
#define _GL_ATTRIBUTE_PACKED
#define _GL_ATTRIBUTE_PURE
#define _GL_ATTRIBUTE_RETURNS_NONNULL
#define _GL_ATTRIBUTE_SENTINEL(pos)
#define _GL_ATTRIBUTE_WARNING(msg)
#define _GL_UNUSED __attribute__ ((__unused__))

#endif
