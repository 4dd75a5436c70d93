#!/usr/bin/env bash
# The layers check itself: on a copy of the sources it passes; with each
# violation planted in a fresh copy, in each spelling the compiler takes,
# it fails and says what it found. Text the compiler skips (comments,
# strings) must not fail it.
set -u
layers=$1
src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
copy=$tmp/src
fail=0

# A header of the lowest layer and one of the highest: every include
# planted in low names high.
low=$(cd "$src" && find base -name '*.h' | LC_ALL=C sort | head -n 1)
high=$(cd "$src" && find console/cli -name '*.h' | LC_ALL=C sort | head -n 1)
if [ -z "$low" ] || [ -z "$high" ]; then
  echo "no header in $src/base or $src/console/cli to plant includes in"
  exit 1
fi
up="${low%.*} includes ${high%.*}, a higher layer"

fresh() {  # a new copy of the sources
  rm -rf "$copy"
  cp -R "$src" "$copy"
}
plant() {  # FILE LINE...: the lines added at the end of FILE in the copy
  local file=$copy/$1
  shift
  mkdir -p "$(dirname "$file")"
  printf '%s\n' "$@" >> "$file"
}
check() {  # NAME FOLDER: runs layers.sh on FOLDER
  out=$(bash "$layers" "$2" < /dev/null 2>&1)
  rc=$?
}
fails() {  # NAME MESSAGE [FOLDER]: layers.sh fails on FOLDER (the copy), saying MESSAGE
  check "$1" "${3-$copy}"
  if [ "$rc" = 0 ]; then
    echo "$1: layers.sh passed, expected it to fail with: $2"
    fail=1
  elif ! grep -qF -- "$2" <<< "$out"; then
    echo "$1: layers.sh failed (status $rc) without saying: $2"
    echo "  | ${out//$'\n'/$'\n'  | }"
    fail=1
  fi
}
passes() {  # NAME: layers.sh passes on the copy, saying nothing
  check "$1" "$copy"
  if [ "$rc" != 0 ] || [ -n "$out" ]; then
    echo "$1: layers.sh failed (status $rc), expected it to pass:"
    echo "  | ${out//$'\n'/$'\n'  | }"
    fail=1
  fi
}

fresh
passes untouched

# One include of a higher layer, in every spelling.
upward() {  # NAME LINE...: LINES planted in low must fail the check
  local name=$1
  shift
  fresh
  plant "$low" "$@"
  fails "$name" "$up"
}
upward plain "#include \"$high\""
upward comment "#include \"$high\"  // why"
upward block-comments "/* a */ # /* b */ include /* c */ \"$high\" /* d */"
upward comment-before "/* a comment" "   of two lines */ #include \"$high\""
upward angle "#include <$high>"
upward angle-tight "#include<$high>"
upward indented "  #include \"$high\""
upward spaced "# include \"$high\""
upward tabs $'\t#\tinclude\t"'"$high"'"'
upward digraph "%:include \"$high\""
upward include_next "#include_next \"$high\""
upward import "#import \"$high\""
upward header-unit "export import <$high>;"
upward joined "#inc\\" "lude \"$high\""
upward crlf "#inc\\"$'\r' "lude \"$high\""$'\r'
upward angle-slashes "#include <${high/\//\/\/}>"
upward dot-dot "#include \"../$high\""
upward dot-dot-angle "#include <base/../$high>"
upward doubled-slashes "#include \"./..//${high/\//\/\/}\""
upward if-0 "#if 0" "#include \"$high\"" "#endif"
upward comment-in-string 'const char* s = "/*";' "#include \"$high\"" '// */'
upward comment-in-line-comment "// not a /* comment" "#include \"$high\""
upward escaped-quote 'const char* s = "\"/*";' "#include \"$high\"" '// */'
upward comment-in-raw-string 'const char* s = u8R"x(/*)x";' "#include \"$high\"" '// */'
upward comment-in-char "char c = '\"'; char d = '/'; // \"" "#include \"$high\""

# Files of every C and C++ extension are read.
for ext in cc hpp inc c cxx hh hxx inl ipp tpp ixx cppm; do
  fresh
  plant "base/planted.$ext" "#include \"$high\""
  fails "extension .$ext" "base/planted includes ${high%.*}, a higher layer"
done

# A name beside the file that includes it, and a loop between units.
fresh
plant base/planted_a.h '#include "planted_b.h"'
plant base/planted_b.h '#include "planted_a.h"'
fails loop "include loop between units:"
fails "loop's units" "base/planted_a"
fresh
plant "$low" "#include \"$high\""
plant "$high" "#include \"$low\""
fails "loop between layers" "include loop between units:"

# What the check cannot read is an error.
fresh
plant "$low" "#define PLANTED \"$high\"" "#include PLANTED"
fails computed "an include the check cannot follow: include PLANTED"
for name in base/planted.txt base/planted base/CMakeLists.txt base/.planted; do
  fresh
  plant "$name" "#include \"$high\""
  fails "unknown $name" "$name is not a C or C++ file by its name"
done
fresh
plant "$low" "#include \"${high#*/}\""
fails "another include folder" "${high#*/} names no file from $copy or beside $low, but ends the path of $high"
fresh
ln -s "../$high" "$copy/base/planted.h"
fails link "base/planted.h is a link"
fresh
plant "base/plan ted.h" "#include \"$high\""
fails "name with a space" "has a name the check cannot read"

# Files outside every layer's folder.
for name in planted.h console/planted.h other/planted.cpp; do
  fresh
  plant "$name" '#include "base/check.h"'
  fails "no layer: $name" "$name is in no layer's folder"
done

# Folders with nothing to check.
mkdir "$tmp/empty"
fails empty "no C or C++ file in $tmp/empty" "$tmp/empty"
fails missing "is not a folder" "$tmp/missing"
fails "no folder" "usage: layers.sh SRC" ""
mkdir -p "$tmp/system/base"
printf '#include <cstdint>\n#include "cstddef"\n' > "$tmp/system/base/planted.h"
fails "no include of its own" "includes a file under it: nothing to check" "$tmp/system"
fails "a folder inside" "nothing to check" "$src/console"

# What the compiler skips is skipped.
skipped() {  # NAME LINE...: LINES planted in low must not fail the check
  local name=$1
  shift
  fresh
  plant "$low" "$@"
  passes "$name"
}
skipped line-comment "// #include \"$high\""
skipped block-comment "/*" "#include \"$high\"" "*/"
skipped comment-joined "// a comment \\" "#include \"$high\""
skipped raw-string 'const char* s = R"x(' "#include \"$high\"" ')x";'
skipped string-joined "const char* s = \"\\" "#include \\\"$high\\\"\";"
skipped digit-separator "int n = 1'000; /* it's" "#include \"$high\"" "*/"
skipped not-first "int n; #include \"$high\""
skipped not-first-after-comment "int n; /* a comment" "of two lines */ #include \"$high\""
skipped same-unit "#include \"$low\""
skipped lower "#include <cstdint>" "#include \"cstdint\""

exit $fail
