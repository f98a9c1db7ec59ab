#include "qrnsysinfo/win32/wmi.h"

#include "qrncommon/common.h"
#include "qrncommon/handles_win.h"
#include "qrncommon/wide.h"
#include "qrnlog/log.h"
#include "qrnsysinfo/win32/win32_items.h"
#include "threads/symbols.h"

#include <wbemidl.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

// COM serves only wmi.get, and ole32 and oleaut32 cost about a megabyte in a
// process that never asks for WMI, so they are loaded on the first query.
struct com_api_table {
    decltype(&::CoInitializeEx) CoInitializeEx;
    decltype(&::CoInitializeSecurity) CoInitializeSecurity;
    decltype(&::CoUninitialize) CoUninitialize;
    decltype(&::CoCreateInstance) CoCreateInstance;
    decltype(&::CoSetProxyBlanket) CoSetProxyBlanket;
    decltype(&::SysAllocString) SysAllocString;
    decltype(&::SysFreeString) SysFreeString;
    decltype(&::VariantInit) VariantInit;
    decltype(&::VariantClear) VariantClear;
    decltype(&::VariantChangeType) VariantChangeType;
};
com_api_table com_api{};

api_rows ole32_rows{"ole32.dll", api_source::system32,
                    {api_entry("CoInitializeEx", com_api.CoInitializeEx),
                     api_entry("CoInitializeSecurity", com_api.CoInitializeSecurity),
                     api_entry("CoUninitialize", com_api.CoUninitialize),
                     api_entry("CoCreateInstance", com_api.CoCreateInstance),
                     api_entry("CoSetProxyBlanket", com_api.CoSetProxyBlanket)}};
api_rows oleaut32_rows{"oleaut32.dll", api_source::system32,
                       {api_entry("SysAllocString", com_api.SysAllocString),
                        api_entry("SysFreeString", com_api.SysFreeString),
                        api_entry("VariantInit", com_api.VariantInit),
                        api_entry("VariantClear", com_api.VariantClear),
                        api_entry("VariantChangeType", com_api.VariantChangeType)}};

// Both libraries loaded on first use; false (logged) when a function is missing.
bool com_loaded()
{
    return ole32_rows.missing() == nullptr && oleaut32_rows.missing() == nullptr;
}

void free_bstr(BSTR text)
{
    com_api.SysFreeString(text);
}

// Set once CoInitializeSecurity has been called: the process keeps its
// multithreaded apartment and security until free_com.
std::atomic<bool> com_ready{false};
// Held only while the process's security is being set; init_com lets go of it before a query takes
// query_lock, so the two are not nested.
std::mutex com_setup_lock;
// Every thread that asks joins the multithreaded apartment itself, so that
// no request depends on the first one's thread still being alive.
thread_local bool thread_in_apartment = false;
// Wine's WMI provider crashes the process when two threads query at once,
// so queries take turns (listener threads rarely ask for WMI together).
std::mutex query_lock;

using unique_bstr = unique_any<null_is_invalid<BSTR, &free_bstr>>;

unique_bstr make_bstr(const char* utf8)
{
    return unique_bstr(com_api.SysAllocString(utf8_to_wstring(utf8).c_str()));
}

struct owned_variant {
    VARIANT value;
    owned_variant() { com_api.VariantInit(&value); }
    owned_variant(const owned_variant&) = delete;
    owned_variant& operator=(const owned_variant&) = delete;
    ~owned_variant() { com_api.VariantClear(&value); }
};

std::string format_type_error(VARTYPE type, const char* target)
{
    char text[80];
    std::snprintf(text, sizeof(text), "cannot convert WMI result of type %d to %s",
                  static_cast<int>(type), target);
    return text;
}

// Integers of every listed width and sign share one path in convert_wmi_value; types left out,
// such as VT_BOOL, fall through to the text conversion there.
bool is_integer_type(VARTYPE type)
{
    switch (type) {
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_UINT:
        return true;
    default:
        return false;
    }
}

// The first non-system property of the first object the query returns.
int query_first_value(const char* name_space, const char* query, item_result& result)
{
    unique_com<IWbemLocator> locator;
    if (FAILED(com_api.CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                reinterpret_cast<void**>(locator.put())))) {
        qrn_log(LVL_DEBUG, "cannot obtain WMI locator service");
        return 1;
    }
    unique_com<IWbemServices> services;
    unique_bstr resource = make_bstr(name_space);
    if (FAILED(locator.get()->ConnectServer(resource.get(), nullptr, nullptr, nullptr, 0, nullptr,
                                            nullptr, services.put()))) {
        qrn_log(LVL_DEBUG, "cannot obtain %s WMI service", name_space);
        return 1;
    }
    if (FAILED(com_api.CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                 RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                                 EOAC_NONE))) {
        qrn_log(LVL_DEBUG, "cannot set IWbemServices proxy");
        return 1;
    }
    unique_com<IEnumWbemClassObject> objects;
    unique_bstr language = make_bstr("WQL");
    unique_bstr text = make_bstr(query);
    if (FAILED(services.get()->ExecQuery(language.get(), text.get(),
                                         WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                         nullptr, objects.put()))) {
        qrn_log(LVL_DEBUG, "failed to execute WMI query %s", query);
        return 1;
    }
    unique_com<IWbemClassObject> object;
    ULONG returned = 0;
    if (FAILED(objects.get()->Next(WBEM_INFINITE, 1, object.put(), &returned)) || returned == 0 ||
        !object)
        return 1;
    if (FAILED(object.get()->BeginEnumeration(WBEM_FLAG_NONSYSTEM_ONLY))) {
        qrn_log(LVL_DEBUG, "cannot start WMI query result enumeration");
        return 1;
    }
    owned_variant value;
    const HRESULT next = object.get()->Next(0, nullptr, &value.value, nullptr, nullptr);
    object.get()->EndEnumeration();
    if (FAILED(next) || next == WBEM_S_NO_MORE_DATA)
        return 1;

    std::string error;
    const int code = convert_wmi_value(value.value, result, error);
    if (!error.empty())
        qrn_log(LVL_DEBUG, "%s", error.c_str());
    return code;
}

}  // namespace

int init_com()
{
    if (!thread_in_apartment) {
        if (!com_loaded() || FAILED(com_api.CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
            qrn_log(LVL_DEBUG, "cannot initialized COM library");
            return FAIL;
        }
        thread_in_apartment = true;
    }
    if (com_ready)
        return SUCCEED;
    std::lock_guard<std::mutex> hold(com_setup_lock);
    if (com_ready)
        return SUCCEED;
    const HRESULT hr = com_api.CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                            RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    // RPC_E_TOO_LATE: the process's security is already set, which is what we want.
    if (FAILED(hr) && hr != RPC_E_TOO_LATE) {
        com_api.CoUninitialize();
        thread_in_apartment = false;
        qrn_log(LVL_DEBUG, "cannot set default security levels for COM library");
        return FAIL;
    }
    com_ready = true;
    return SUCCEED;
}

void free_com()
{
    if (com_ready.exchange(false))
        com_api.CoUninitialize();
}

int convert_wmi_value(VARIANT& value, item_result& result, std::string& error)
{
    const VARTYPE type = V_VT(&value);
    if (type & VT_ARRAY) {
        error = "cannot convert WMI array result";
        return 1;
    }
    if (type == VT_EMPTY || type == VT_NULL)
        return 1;
    if (!com_loaded())
        return 1;
    if (is_integer_type(type)) {
        if (FAILED(com_api.VariantChangeType(&value, &value, 0, VT_I8))) {
            error = format_type_error(V_VT(&value), "VT_I8");
            return 1;
        }
        set_result_uint64(result, static_cast<std::uint64_t>(V_I8(&value)));
        return 0;
    }
    if (type == VT_R4 || type == VT_R8) {
        if (FAILED(com_api.VariantChangeType(&value, &value, 0, VT_R8))) {
            error = format_type_error(V_VT(&value), "VT_R8");
            return 1;
        }
        set_result_double(result, V_R8(&value));
        return 0;
    }
    if (FAILED(com_api.VariantChangeType(&value, &value, VARIANT_ALPHABOOL, VT_BSTR))) {
        error = format_type_error(V_VT(&value), "VT_BSTR");
        return 1;
    }
    // A text property may span lines (a description, a command line), so it
    // is a text value, not a one-line string.
    set_result_text(result, wstring_to_utf8(V_BSTR(&value) != nullptr ? V_BSTR(&value) : L""));
    return 0;
}

int wmi_get_item(const item_request& request, item_result& result)
{
    if (request.param_count() != 2)
        return 1;
    const char* name_space = request_param(request, 0);
    const char* query = request_param(request, 1);
    // The checks run left to right, so COM is not touched when a parameter is absent.
    if (name_space == nullptr || query == nullptr || init_com() != SUCCEED)
        return 1;
    std::lock_guard<std::mutex> hold(query_lock);
    return query_first_value(name_space, query, result);
}
