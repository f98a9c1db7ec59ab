/* A bound on the matcher's work. Backreferences make the engine's matcher
   follow every way a group could have matched, which grows exponentially
   with the text on some patterns of a few dozen characters; patterns come
   from servers, and one must not hold a check for minutes. The matcher's
   searching loops count their steps; once a match has spent its allowance
   (or the memory or stack it may use), each loop takes its ordinary way
   out (nothing found there, or an error whose cleanup is the engine's
   own), and the match counts as failed. */
#ifndef QRN_REGEX_WORK_H
#define QRN_REGEX_WORK_H
#ifdef __cplusplus
extern "C" {
#endif
/* Spends steps of the calling thread's allowance; nonzero once a limit of
   the match is passed, from then on until the match ends. Outside a match
   it is always zero. */
int qrn_regex_work_spent (long steps);
#ifdef __cplusplus
}
#endif
#endif
