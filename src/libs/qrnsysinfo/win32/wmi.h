#pragma once
// WMI queries through COM. Windows only.

#include "qrnsysinfo/item.h"

#include <windows.h>
#include <oleauto.h>

#include <string>

// Joins the calling thread to the multithreaded apartment (once per thread)
// and sets the process's COM security (once per process): SUCCEED or FAIL.
int init_com();
// The stop sequence's release of COM: CoUninitialize once, if COM was set up.
void free_com();

// The item's value from the first property's variant: 0 with the value set,
// 1 when it has none, with the reason in `error` when there is one (empty
// and null variants have none). The variant may be changed in place.
int convert_wmi_value(VARIANT& value, item_result& result, std::string& error);
