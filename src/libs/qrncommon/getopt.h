#pragma once
// Command-line option scanner with GNU getopt_long behaviour: non-option
// arguments are moved behind the options, "--" ends the options, long options
// may be abbreviated to any unambiguous prefix and take their argument after
// "=" or as the next argument. Diagnostics go through print_error.

constexpr int OPTION_NO_ARG = 0;
constexpr int OPTION_REQUIRED_ARG = 1;

// One long option. A table ends with a row whose name is none.
struct option_spec {
    const char* name;
    int has_arg;  // OPTION_NO_ARG or OPTION_REQUIRED_ARG
    int* flag;    // none: get_option returns val; else *flag = val and 0 is returned
    int val;      // the equivalent short option letter
};

// The scanner's position in one argument vector. Start a new scan with a
// fresh value.
struct option_scan {
    int index = 1;              // the next argument to look at
    const char* arg = nullptr;  // the argument of the option just returned
    int opt = 0;                // the option letter of the last error (0 for a long option)
    bool long_only = false;     // "-name" is tried as a long option first

    // Where inside the current argument the next short option letter is.
    const char* next = nullptr;
    // The non-options skipped so far: argv[first_nonopt .. last_nonopt).
    int first_nonopt = 1;
    int last_nonopt = 1;
};

// Returns the next option's letter (or its long option's val), 0 after an
// error (already reported), or -1 at the end of the options; scan.index is
// then the first non-option argument. `argv` is reordered as options are
// taken. `long_index`, when given, receives the table row of a long option.
int get_option(int argc, char** argv, const char* short_options,
               const option_spec* long_options, int* long_index, option_scan& scan);
