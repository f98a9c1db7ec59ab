#pragma once
// The agent's configuration table and the annotated sample configuration
// written from it. Nothing here needs Windows: the native build links it for
// the sample generator of the release packages and for the tests.

#include "qrnconf/cfg.h"
#include "qrncommon/settings.h"

#include <optional>
#include <string>
#include <vector>

// The rows of the configuration file, in file order, ending with the empty
// row. Values go into `settings`, `server_active` (turned into the active
// server list by the loader) and the three lists of config_lists.h.
std::vector<config_param> agent_config_table(agent_settings& settings,
                                             std::optional<std::string>& server_active);

// The sample configuration: every parameter of the table with its meaning,
// type, range and default as comments, and the few lines a first install
// needs set. Line ends are CRLF. FAIL (with the reason in `error`) when the
// table and the explanations of the parameters do not match.
int agent_config_sample(std::string& sample, std::string& error);
