#pragma once
// Changes the value of one parameter in the text of a configuration file,
// keeping every other line as it is: how an installer or an operator sets a
// value without losing the comments and edits around it.

#include <string>

// Sets `name` to `value` in `text`. Every line that the reader takes as this
// parameter is replaced; without one, the line goes after the last
// commented-out "# name=..." line (where a sample configuration documents
// it), or else at the end. New lines get the file's own line end (CRLF for
// a file that has none yet).
void set_config_text_value(std::string& text, const std::string& name, const std::string& value);
