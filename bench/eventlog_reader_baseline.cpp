// The yardstick of the event log benchmark: measures a channel as the
// agent's reader does before it reads (open it, count its records, the
// first event of a query each way), then reads every event through the
// channel interface with the calls the agent's reader makes for each event
// (next, render the values, open the provider, format the message twice,
// convert the message and the provider's name, the event's source, to
// UTF-8) and nothing else; prints the count and the seconds
// from before loading the library to after the last event, so that the
// figure leaves out the start of the process.
#include <windows.h>
#include <winevt.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// F is the pointer type taken from the winevt.h declaration, so each call is type-checked although
// the function is looked up by name at run time.
template <typename F>
F load(HMODULE library, const char* name)
{
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

double seconds_since(const LARGE_INTEGER& start)
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart - start.QuadPart) /
           static_cast<double>(frequency.QuadPart);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2)
        return 2;
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    HMODULE library = LoadLibraryExW(L"wevtapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr)
        return 3;
    auto open_log_f = load<decltype(&EvtOpenLog)>(library, "EvtOpenLog");
    auto log_info_f = load<decltype(&EvtGetLogInfo)>(library, "EvtGetLogInfo");
    auto query_f = load<decltype(&EvtQuery)>(library, "EvtQuery");
    auto next_f = load<decltype(&EvtNext)>(library, "EvtNext");
    auto context_f = load<decltype(&EvtCreateRenderContext)>(library, "EvtCreateRenderContext");
    auto render_f = load<decltype(&EvtRender)>(library, "EvtRender");
    auto publisher_f = load<decltype(&EvtOpenPublisherMetadata)>(library, "EvtOpenPublisherMetadata");
    auto format_f = load<decltype(&EvtFormatMessage)>(library, "EvtFormatMessage");
    auto close_f = load<decltype(&EvtClose)>(library, "EvtClose");

    LPCWSTR paths[] = {L"/Event/System/Provider/@Name", L"/Event/System/Provider/@EventSourceName",
                       L"/Event/System/EventRecordID", L"/Event/System/EventID",
                       L"/Event/System/Level", L"/Event/System/Keywords",
                       L"/Event/System/TimeCreated/@SystemTime", L"Event/EventData/Data"};
    std::vector<BYTE> values(256);
    auto render = [&](EVT_HANDLE context, EVT_HANDLE event) {
        DWORD used = 0, properties = 0;
        if (!render_f(context, event, EvtRenderEventValues, static_cast<DWORD>(values.size()),
                      values.data(), &used, &properties)) {
            values.resize(used);
            render_f(context, event, EvtRenderEventValues, static_cast<DWORD>(values.size()),
                     values.data(), &used, &properties);
        }
    };

    EVT_HANDLE log = open_log_f(nullptr, argv[1], EvtOpenChannelPath);
    EVT_VARIANT records{};
    DWORD info_size = 0;
    log_info_f(log, EvtLogNumberOfLogRecords, sizeof records, &records, &info_size);
    EVT_HANDLE context = context_f(8, paths, EvtRenderContextValues);
    EVT_HANDLE event = nullptr;
    DWORD returned = 0;
    for (DWORD direction : {EvtQueryForwardDirection, EvtQueryReverseDirection}) {
        EVT_HANDLE whole = query_f(nullptr, argv[1], nullptr, EvtQueryChannelPath | direction);
        if (next_f(whole, 1, &event, INFINITE, 0, &returned)) {
            render(context, event);
            close_f(event);
        }
        close_f(whole);
    }
    close_f(log);

    EVT_HANDLE query = query_f(nullptr, argv[1], L"Event/System[EventRecordID>0]",
                               EvtQueryChannelPath);
    if (context == nullptr || query == nullptr)
        return 4;

    auto to_utf8 = [&](const wchar_t* wide) {
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
        std::string utf8(static_cast<std::size_t>(bytes), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), bytes, nullptr, nullptr);
        return utf8;
    };

    long count = 0;
    std::vector<wchar_t> text;
    while (next_f(query, 1, &event, INFINITE, 0, &returned)) {
        render(context, event);
        const auto* v = reinterpret_cast<const EVT_VARIANT*>(values.data());
        DWORD used = 0;
        EVT_HANDLE publisher = publisher_f(nullptr, v[0].StringVal, nullptr, 0, 0);
        format_f(publisher, event, 0, 0, nullptr, EvtFormatMessageEvent, 0, nullptr, &used);
        text.assign(used + 1, L'\0');
        format_f(publisher, event, 0, 0, nullptr, EvtFormatMessageEvent, used, text.data(), &used);
        const std::string source = to_utf8(v[0].StringVal);
        const std::string message = to_utf8(text.data());
        close_f(publisher);
        close_f(event);
        ++count;
    }
    close_f(query);
    close_f(context);
    std::printf("%ld %.3f\n", count, seconds_since(start));
    return 0;
}
