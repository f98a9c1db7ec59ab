#pragma once
// An in-process PDH for unit tests: counters by exact path with a scripted
// series of values, names by index, and counts of what was opened and
// removed. Installing it swaps the whole pdh_api table for the scope.
//
//   fake_pdh pdh;
//   pdh.counters[L"\\A\\B"] = {{1}, {2}, {fake_pdh::step::ignored}};
//   fake_pdh::installed guard(pdh);
//
// One collection takes the next step of every counter of the query; the
// last step repeats. Paths are "\object[(instance)]\counter", compared
// exactly. Windows only.

#include "support/api_override.h"

#include "qrnwin32/pdh_api.h"

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class fake_pdh {
public:
    // The two statuses act at different stages: raw_status appears in the raw record, calc_status
    // is the result of the calculation. The constructor is not explicit, so a plain number can
    // stand for a valid step.
    struct step {
        double value = 0;
        DWORD raw_status = PDH_CSTATUS_VALID_DATA;  // carried by the raw record
        PDH_STATUS calc_status = ERROR_SUCCESS;     // answered by the calculation
        step(double v = 0, DWORD raw = PDH_CSTATUS_VALID_DATA, PDH_STATUS calc = ERROR_SUCCESS)
            : value(v), raw_status(raw), calc_status(calc)
        {
        }
        // A value the calculation ignores (negative denominator).
        static step ignored() { return calc(PDH_CALC_NEGATIVE_DENOMINATOR); }
        // The calculation does not look at raw_status, so this step tests whether the caller
        // checks CStatus itself.
        static step raw(DWORD status) { return {0, status, ERROR_SUCCESS}; }
        static step calc(DWORD status)
        {
            return {0, PDH_CSTATUS_VALID_DATA, static_cast<PDH_STATUS>(status)};
        }
    };
    struct counter_script {
        std::vector<step> steps;
        bool two_samples = false;  // a rate: the first sample yields no value
    };

    std::map<std::wstring, counter_script> counters;
    std::set<std::wstring> absent;  // known object and counter, no such instance
    std::map<DWORD, std::wstring> names;
    // Goes up on open and down on close, so a value of 0 at the end means every query was closed.
    int open_queries = 0;
    // Counts successful additions only; a path that is refused leaves it unchanged.
    int added = 0;
    int removed = 0;

    class installed {
    public:
        // The table is looked up before it is saved, so that the real
        // functions come back afterwards.
        explicit installed(fake_pdh& pdh) : table_((pdh_api_missing(), pdh_api), table())
        {
            current() = &pdh;
        }
        ~installed() { current() = nullptr; }

    private:
        scoped_override<pdh_api_table> table_;
    };

private:
    // taken counts the collections, last_step is the index chosen by the latest one, and collected
    // tells a first step at index 0 from no collection at all.
    struct counter {
        std::wstring path;
        std::size_t taken = 0;
        std::size_t last_step = 0;
        bool collected = false;
    };
    struct query {
        std::vector<std::unique_ptr<counter>> counters;
    };

    // The table holds plain function pointers, which cannot carry an object, so the entries reach
    // the fake through this static pointer.
    static fake_pdh*& current()
    {
        static fake_pdh* pdh = nullptr;
        return pdh;
    }
    static fake_pdh& self() { return *current(); }

    static PDH_STATUS status_of(const std::wstring& path)
    {
        // A script wins over an entry in absent; a path in neither counts as an unknown object.
        if (self().counters.count(path))
            return ERROR_SUCCESS;
        return self().absent.count(path) ? PDH_CSTATUS_NO_INSTANCE : PDH_CSTATUS_NO_OBJECT;
    }

    static PDH_STATUS WINAPI open(LPCWSTR, DWORD_PTR, PDH_HQUERY* out)
    {
        ++self().open_queries;
        *out = new query;
        return ERROR_SUCCESS;
    }
    static PDH_STATUS WINAPI close(PDH_HQUERY q)
    {
        --self().open_queries;
        // Frees the query's counters too, so their handles are invalid from here on.
        delete static_cast<query*>(q);
        return ERROR_SUCCESS;
    }
    static PDH_STATUS WINAPI add(PDH_HQUERY q, LPCWSTR path, DWORD_PTR, PDH_HCOUNTER* out)
    {
        if (const PDH_STATUS status = status_of(path))
            return status;
        auto& list = static_cast<query*>(q)->counters;
        // The handle given out is the address of the counter. Holding each one by unique_ptr keeps
        // that address fixed when the vector grows.
        list.push_back(std::make_unique<counter>(counter{path}));
        ++self().added;
        *out = list.back().get();
        return ERROR_SUCCESS;
    }
    // Only counts the call. The counter stays in its query and takes part in collections until the
    // query is closed.
    static PDH_STATUS WINAPI remove(PDH_HCOUNTER)
    {
        ++self().removed;
        return ERROR_SUCCESS;
    }
    static PDH_STATUS WINAPI validate(LPCWSTR path) { return status_of(path); }
    static PDH_STATUS WINAPI collect(PDH_HQUERY q)
    {
        for (auto& c : static_cast<query*>(q)->counters) {
            const auto found = self().counters.find(c->path);
            // A counter without steps is skipped, not reported as an error: the collection as a
            // whole still succeeds.
            if (found == self().counters.end() || found->second.steps.empty())
                continue;
            // With three steps, successive collections choose index 0, 1, 2, 2 and so on, since
            // the minimum holds the index at the last step.
            c->last_step = std::min(c->taken++, found->second.steps.size() - 1);
            c->collected = true;
        }
        return ERROR_SUCCESS;
    }
    // Null before the first collection, or when the script has been taken out of counters since.
    static const step* step_of(const counter& c)
    {
        const auto found = self().counters.find(c.path);
        if (!c.collected || found == self().counters.end())
            return nullptr;
        return &found->second.steps[c.last_step];
    }
    static PDH_STATUS WINAPI raw(PDH_HCOUNTER h, LPDWORD, PPDH_RAW_COUNTER out)
    {
        const counter& c = *static_cast<counter*>(h);
        *out = PDH_RAW_COUNTER{};
        const step* s = step_of(c);
        // A missing step shows only in CStatus; the call itself still returns success.
        out->CStatus = s ? s->raw_status : PDH_CSTATUS_NO_INSTANCE;
        // The raw record names the step the calculation takes.
        out->FirstValue = static_cast<LONGLONG>(c.last_step);
        return ERROR_SUCCESS;
    }
    static PDH_STATUS WINAPI calculate(PDH_HCOUNTER h, DWORD, PPDH_RAW_COUNTER newest,
                                      PPDH_RAW_COUNTER older, PPDH_FMT_COUNTERVALUE out)
    {
        const counter& c = *static_cast<counter*>(h);
        const counter_script& script = self().counters.at(c.path);
        // The index comes from the record passed in, not from last_step, so a record kept from an
        // earlier collection still yields its own value.
        const step& s = script.steps.at(static_cast<std::size_t>(newest->FirstValue));
        if (s.calc_status != ERROR_SUCCESS)
            return s.calc_status;
        // Only the presence of an older record matters; its contents are not read, and the value
        // is the scripted one, not a difference.
        if (script.two_samples && older == nullptr)
            return PDH_CSTATUS_INVALID_DATA;
        out->CStatus = PDH_CSTATUS_VALID_DATA;
        out->doubleValue = s.value;
        return ERROR_SUCCESS;
    }
    static PDH_STATUS WINAPI make(PPDH_COUNTER_PATH_ELEMENTS_W e, LPWSTR buffer, LPDWORD size,
                                  DWORD)
    {
        std::wstring path = L"\\" + std::wstring(e->szObjectName);
        if (e->szInstanceName != nullptr)
            path += L"(" + std::wstring(e->szInstanceName) + L")";
        path += L"\\" + std::wstring(e->szCounterName);
        // The size counts characters including the terminator: \A\B has 4, so 5 are needed. A
        // buffer that is too small gets the needed size back.
        if (*size < path.size() + 1) {
            *size = static_cast<DWORD>(path.size() + 1);
            return PDH_MORE_DATA;
        }
        std::memcpy(buffer, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
        return ERROR_SUCCESS;
    }
    static PDH_STATUS WINAPI parse(LPCWSTR text, PPDH_COUNTER_PATH_ELEMENTS_W out, LPDWORD size,
                                   DWORD)
    {
        const std::wstring path = text;
        // Splitting at the last backslash leaves one inside an instance name with the object part.
        const std::size_t last = path.rfind(L'\\');
        // The shortest valid path is \A\B, 4 characters. A last backslash at index 0 means there
        // is no counter part, and one at the very end means its name is empty.
        if (path.size() < 4 || path[0] != L'\\' || last == 0 || last + 1 == path.size())
            return PDH_INVALID_PATH;
        std::wstring object = path.substr(1, last - 1);
        std::wstring instance;
        if (const std::size_t open = object.find(L'('); open != std::wstring::npos) {
            // For A(x) the bracket is at 1 and the size is 4, so one character from index 2 is
            // taken: the 2 accounts for both brackets.
            instance = object.substr(open + 1, object.size() - open - 2);
            object.resize(open);
        }
        const std::wstring counter_name = path.substr(last + 1);
        // The 3 is one terminator per string, counted even when there is no instance.
        const std::size_t chars = object.size() + instance.size() + counter_name.size() + 3;
        // Here the size is in bytes, for the structure and the strings behind it, unlike the
        // character count used when making a path.
        const DWORD needed = static_cast<DWORD>(sizeof *out + chars * sizeof(wchar_t));
        if (out == nullptr || *size < needed) {
            *size = needed;
            return PDH_MORE_DATA;
        }
        *out = PDH_COUNTER_PATH_ELEMENTS_W{};
        // The strings are placed directly after the structure in the caller's block, so the
        // pointers in it are valid only as long as that block.
        wchar_t* next = reinterpret_cast<wchar_t*>(out + 1);
        auto put = [&next](const std::wstring& s) {
            wchar_t* at = next;
            std::memcpy(at, s.c_str(), (s.size() + 1) * sizeof(wchar_t));
            next += s.size() + 1;
            return at;
        };
        out->szObjectName = put(object);
        // A null pointer, not an empty string, marks a path without instance; make() then leaves
        // out the brackets.
        out->szInstanceName = instance.empty() ? nullptr : put(instance);
        out->szCounterName = put(counter_name);
        return ERROR_SUCCESS;
    }
    static PDH_STATUS WINAPI lookup(LPCWSTR, DWORD index, LPWSTR buffer, LPDWORD size)
    {
        const auto found = self().names.find(index);
        if (found == self().names.end())
            return PDH_INVALID_ARGUMENT;
        wcsncpy(buffer, found->second.c_str(), *size);
        return ERROR_SUCCESS;
    }

    static pdh_api_table table()
    {
        // The entries are matched by position, so their order must follow the fields of
        // pdh_api_table.
        return {open, close, add, remove, validate, collect, raw, calculate, make, parse, lookup};
    }
};
