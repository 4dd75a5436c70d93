// File names as messages show them: quoted the way coreutils quotes them
// (ls --quoting-style=shell-escape), so that a name with spaces, quotes or
// control characters can be told apart from the text around it and pasted
// back into a shell.
#pragma once

#include <string>
#include <string_view>

namespace bank {

// What a byte above 0x7f can be part of: a character of UTF-8, or nothing
// that can be shown (the C locale's ASCII, and here every other charset).
enum class charset { ascii, utf8 };

// The charset of LC_CTYPE as the process has it: UTF-8 once main has taken
// the user's locale and it is a UTF-8 one, ASCII otherwise.
charset locale_charset();

// `name` as it is when the shell would take it as one word as it is
// (day1.txt, ./a/b-2); otherwise in single quotes ('a b', ''), with "a'b"
// in double quotes, and bytes that are no printable character of `cs`
// written as $'\n' or $'\303' between the quoted runs ('a'$'\n''b').
std::string shell_quote(std::string_view name, charset cs);

// As above in the charset of the process's locale.
std::string shell_quote(std::string_view name);

}  // namespace bank
