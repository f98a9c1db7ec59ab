#pragma once
// Counter paths as the stand-in understands them:
//   [\\machine]\object[(parent/instance#index)]\counter

#include <optional>
#include <string>

struct counter_path {
    std::wstring machine;
    std::wstring object;
    bool has_instance = false;
    std::wstring parent;
    std::wstring instance;
    unsigned long instance_index = 0;
    std::wstring counter;
};

std::optional<counter_path> parse_path(const std::wstring& text);
// The instance part as it appears between the parentheses.
std::wstring instance_text(const counter_path& path);
// Same object, instance and counter, compared as the system does (no case).
bool same_counter(const counter_path& a, const counter_path& b);
bool same_text(const std::wstring& a, const std::wstring& b);
