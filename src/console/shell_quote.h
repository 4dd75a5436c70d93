// File names as messages show them: quoted the way coreutils quotes them, so
// that a name with spaces, quotes or control characters can be told apart
// from the text around it and pasted back into a shell.
#pragma once

#include <string>
#include <string_view>

namespace bank {

// `name` as it is when the shell would take it as one word as it is
// (day1.txt, ./a/b-2); otherwise in single quotes ('a b', ''), with "a'b"
// in double quotes, and control bytes and bytes that are not UTF-8 written
// as $'\n' or $'\377' between the quoted runs ('a'$'\n''b').
std::string shell_quote(std::string_view name);

}  // namespace bank
