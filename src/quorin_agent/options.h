#pragma once
// The program's command-line options: the short option string and the long
// forms, as the option scanner takes them. Kept in a header of their own so
// that the scanner's tests run over the real table.

#include "qrncommon/getopt.h"

// Long options without a short letter return values above any character.
// --set writes parameter values into the configuration file (installers).
inline constexpr int SET_OPTION = 0x100;
// --restrict-access lets only administrators and SYSTEM write the program's
// folder and the configuration file (installers).
inline constexpr int RESTRICT_ACCESS_OPTION = 0x101;

inline constexpr const char* SHORT_OPTIONS = "c:hVpt:idsxm";
inline constexpr option_spec LONG_OPTIONS[] = {
    {"config", OPTION_REQUIRED_ARG, nullptr, 'c'},
    {"help", OPTION_NO_ARG, nullptr, 'h'},
    {"version", OPTION_NO_ARG, nullptr, 'V'},
    {"print", OPTION_NO_ARG, nullptr, 'p'},
    {"test", OPTION_REQUIRED_ARG, nullptr, 't'},
    {"install", OPTION_NO_ARG, nullptr, 'i'},
    {"uninstall", OPTION_NO_ARG, nullptr, 'd'},
    {"start", OPTION_NO_ARG, nullptr, 's'},
    {"stop", OPTION_NO_ARG, nullptr, 'x'},
    {"multiple-agents", OPTION_NO_ARG, nullptr, 'm'},
    {"set", OPTION_REQUIRED_ARG, nullptr, SET_OPTION},
    {"restrict-access", OPTION_NO_ARG, nullptr, RESTRICT_ACCESS_OPTION},
    {nullptr, 0, nullptr, 0},
};
