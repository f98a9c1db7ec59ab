#pragma once
// Character rules shared by the JSON reader and validator.

namespace qrnjson_text {

inline bool is_white(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

inline const char* skip_white(const char* p)
{
    while (is_white(*p))
        ++p;
    return p;
}

}  // namespace qrnjson_text
