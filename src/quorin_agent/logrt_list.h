#pragma once
// Which files a log[] or logrt[] item names now: the folder's listing, each
// file's size, time, identity and first bytes taken through one open file,
// and a listing taken only when two scans agree.

#include "logrt.h"

#include <string>
#include <vector>

enum class list_result { listed, failed, rotating };

// The files of the item, sorted oldest first; `rotating` while they keep
// turning under the scan (the check then reads nothing).
list_result make_consistent_list(int is_logrt, const char* filename, const log_item_state& item,
                                 std::vector<logfile_entry>& files, int* file_id_mode);

// The entry's file under the name it has now: renamed within its folder
// since it was listed, it is found there by its identity. false when it is
// not there, or files have no identity.
bool find_renamed(const logfile_entry& f, int file_id_mode, std::string* path);

// Takes head as the entry's known first bytes, with their size and digest.
void set_head(logfile_entry& f, std::string head);
