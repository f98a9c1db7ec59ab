#pragma once
// The agent's configuration table and the annotated sample configuration
// written from it. Nothing here needs Windows: the native build links it for
// the sample generator of the release packages and for the tests.

#include "qrnconf/cfg.h"
#include "agent_config.h"
#include "qrnlog/log.h"
#include "qrnsysinfo/item.h"
#include "qrncomms/tls.h"

#include <optional>
#include <string>
#include <vector>

// The records the table's rows point into: the program's, the item engine's,
// the log's and the TLS layer's settings, and the ServerActive text the
// loader turns into the active server list.
struct config_targets {
    agent_settings& agent;
    item_settings& items;
    log_settings& log;
    std::optional<std::string>& server_active;
    tls_settings& tls;
};

// Records of their own, holding the defaults: for a table that checks, shows
// or reads back values without touching the agent's.
struct config_scratch {
    agent_settings agent;
    item_settings items;
    log_settings log;
    std::optional<std::string> server_active;
    tls_settings tls;

    config_targets targets() { return {agent, items, log, server_active, tls}; }
};

// The rows of the configuration file, in file order, ending with the empty
// row. Values go into the records of `to` and the three lists of
// config_lists.h.
std::vector<config_param> agent_config_table(const config_targets& to);

// The sample configuration: every parameter of the table with its meaning,
// type, range and default as comments, and the few lines a first install
// needs set. Line ends are CRLF. FAIL (with the reason in `error`) when the
// table and the explanations of the parameters do not match.
int agent_config_sample(std::string& sample, std::string& error);
