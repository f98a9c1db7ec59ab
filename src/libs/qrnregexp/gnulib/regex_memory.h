/* The allocator of the GNU regex engine. It counts the bytes the engine holds
   on the calling thread, so that a compilation can be refused once it passes
   a limit: the engine's compiler grows exponentially on stacked repetition
   operators, and patterns come from servers. A refused allocation makes the
   engine fail the compilation with REG_ESPACE. */
#ifndef QRN_REGEX_MEMORY_H
#define QRN_REGEX_MEMORY_H
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
void *qrn_regex_malloc (size_t size);
void *qrn_regex_calloc (size_t count, size_t size);
void *qrn_regex_realloc (void *block, size_t size);
void qrn_regex_free (void *block);
/* Nonzero once the compilation on this thread has gone deeper into its
   stack than it may: the compiler recurses once per step of a closure, and
   a pattern of a few dozen characters can lead it thousands of steps deep,
   past the end of a thread's stack. The engine then fails with REG_ESPACE. */
int qrn_regex_stack_exhausted (void);
#ifdef __cplusplus
}
#endif
#endif
