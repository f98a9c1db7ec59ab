/* Private names of the GNU regex engine's entry points, used by the engine
   and by the wrapper that includes its header. */
#ifndef QRN_REGEX_NAMES_H
#define QRN_REGEX_NAMES_H
#define regcomp qrn_gnu_regcomp
#define regexec qrn_gnu_regexec
#define regerror qrn_gnu_regerror
#define regfree qrn_gnu_regfree
#define re_set_syntax qrn_gnu_re_set_syntax
#define re_syntax_options qrn_gnu_re_syntax_options
#define re_compile_pattern qrn_gnu_re_compile_pattern
#define re_compile_fastmap qrn_gnu_re_compile_fastmap
#define re_search qrn_gnu_re_search
#define re_search_2 qrn_gnu_re_search_2
#define re_match qrn_gnu_re_match
#define re_match_2 qrn_gnu_re_match_2
#define re_set_registers qrn_gnu_re_set_registers
#define re_comp qrn_gnu_re_comp
#define re_exec qrn_gnu_re_exec
#endif
