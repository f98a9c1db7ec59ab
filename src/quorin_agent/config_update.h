#pragma once
// Writes parameter values given on the command line into the configuration
// file, keeping its comments and other lines: how the installer puts the
// values given to it into the file it leaves behind.

#include <string>
#include <vector>

// Each assignment is "Name=value" for a parameter of the agent's table that
// takes one value; an empty value leaves that parameter as it is (an
// installer property that was not given). Every assignment is checked like
// the configuration file's line before anything is written. A missing file
// is first created as the sample configuration. The file is replaced as a
// whole, so a failure leaves the old one. SUCCEED, or FAIL after printing
// the reason.
int update_config_file(const std::string& path, const std::vector<std::string>& assignments);
