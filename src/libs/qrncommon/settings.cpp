/*
 * Holds the one shared configuration object, starting with its in-class defaults.
 */
#include "qrncommon/settings.h"

agent_settings agent_config;
