#pragma once
// Who may change the program's files. A UserParameter line runs as the
// service's account (LocalSystem), so whoever may write the configuration
// file or the program's folder may run anything as SYSTEM: only SYSTEM and
// the administrators may, everyone else may read. Windows only.

#include "qrncommon/handles_win.h"

#include <string>
#include <vector>

// The access list of restrict_write_access: full control for SYSTEM and the
// administrators, read and execute for users, passed on to what a folder
// holds. None with the reason in `error` when it cannot be built.
unique_local_ptr<ACL> restricted_acl(bool folder, DWORD& error);
// The accounts other than SYSTEM, the administrators and the system's own
// installer service that an access list lets write or take over its object
// ("Everyone" for none: no list grants everything).
std::vector<std::string> other_writers(const ACL* dacl);

// Gives `path` exactly that access, replacing what it inherited from its
// parent; a folder passes it on to what it holds. SUCCEED, or FAIL after
// printing why.
int restrict_write_access(const std::string& path, bool folder);

// other_writers of the access list of `path`. FAIL with the reason in
// `error` when it cannot be read.
int other_writers(const std::string& path, std::vector<std::string>& writers, std::string& error);

// The folder of the running program.
std::string program_folder();

// The program's folder, then the configuration file, writable by SYSTEM and
// the administrators only (an installer's step). SUCCEED, or FAIL after
// printing why.
int restrict_installation(const std::string& config_path);

// Prints a warning for the configuration file and for the program's folder
// when someone else may write them.
void warn_about_writers(const std::string& config_path);
