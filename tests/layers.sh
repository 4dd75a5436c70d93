#!/usr/bin/env bash
# No include loop between units (a header and its source are one unit):
# every unit's includes can be put in an order, lower layers first.
#
# An include is read as the compiler reads it, so that no spelling slips
# past: "#" or "%:", any spacing and comments around it and before the
# name, lines joined by a backslash, include, include_next or import
# (and a header unit's import), the name quoted or in angle brackets,
# anything after it. A quoted name is looked for beside the file that
# includes it, then in SRC, an angle-bracketed one in SRC (SRC is the
# include folder the build gives); "..", "." and doubled slashes count as
# the kernel counts them. Every include that names a file under SRC is
# checked. What the check cannot read fails it: an include whose name a
# macro makes, a name found neither way that ends the path of a file under
# SRC (another include folder?), a file under SRC without a C or C++
# extension, a link, a name outside [A-Za-z0-9_./+-], no C or C++ file at
# all, or no include of a file under SRC (a wrong or empty folder). Text
# the compiler skips (comments, strings, raw strings) is skipped; includes
# under #if count whether the build takes them or not.
set -u
src=${1-}
if [ -z "$src" ]; then
  echo "usage: layers.sh SRC (the folder of the sources, as the build includes it)"
  exit 1
fi
if ! root=$(cd "$src" 2>/dev/null && pwd -P); then
  echo "$src is not a folder"
  exit 1
fi
fail=0

# Every file under SRC, each either read or an error.
files=()
declare -A known=() ends=()  # the files; the files each end of a path ends
mapfile -d '' -t listing < <(set -o pipefail; cd "$root" &&
  find . -mindepth 1 ! -type d -print0 | LC_ALL=C sort -z && printf 'found\0')
if [ ${#listing[@]} = 0 ] || [ "${listing[-1]}" != found ]; then
  echo "the files under $src cannot all be listed"
  exit 1
fi
unset 'listing[-1]'
for f in "${listing[@]}"; do
  f=${f#./}
  if [[ ! $f =~ ^[A-Za-z0-9_./+-]+$ ]]; then
    printf '%q has a name the check cannot read (not all of A-Za-z0-9_./+-)\n' "$f"
    fail=1
  elif [ -L "$root/$f" ]; then
    echo "$f is a link: a file under a layer's folder could be another layer's"
    fail=1
  else
    case $f in
      *.c|*.cc|*.cpp|*.cxx|*.c++|*.C|*.h|*.hh|*.hpp|*.hxx|*.h++|*.H|*.inc|*.inl|*.ipp|*.tpp|*.tcc|*.ixx|*.cppm|*.ccm|*.cxxm|*.c++m|*.mpp)
        files+=("$f")
        known[$f]=1
        tail=$f
        while [[ $tail == */* ]]; do
          tail=${tail#*/}
          ends[$tail]+=" $f"
        done ;;
      *)
        echo "$f is not a C or C++ file by its name: the check cannot read its includes"
        fail=1 ;;
    esac
  fi
done
if [ ${#files[@]} = 0 ]; then
  echo "no C or C++ file in $src: nothing to check"
  exit 1
fi

# The includes of each file, one a line: FILE, LINE, q or a (quoted or
# angle-bracketed) and the name; or FILE, LINE, ? and the directive, for
# one that names no header.
# shellcheck disable=SC2016
lexer='
function flush(   d, name, rest, kind) {
  d = out; out = ""
  sub(/^[ \t\f\v]+/, "", d)
  if (d ~ /^(#|%:)/) {
    sub(/^(#|%:)[ \t\f\v]*/, "", d)
    if (!match(d, /^[A-Za-z_][A-Za-z0-9_]*/)) return
    name = substr(d, 1, RLENGTH)
    if (name != "include" && name != "include_next" && name != "import") return
    rest = substr(d, RLENGTH + 1)
  } else if (d ~ /^(export[ \t\f\v]+)?import[ \t\f\v]*["<]/) {
    rest = d
    sub(/^(export[ \t\f\v]+)?import/, "", rest)
  } else {
    return
  }
  sub(/^[ \t\f\v]+/, "", rest)
  if (match(rest, /^"[^"]*"/)) kind = "q"
  else if (match(rest, /^<[^>]*>/)) kind = "a"
  else { print file "\t" start "\t?\t" d; return }
  print file "\t" start "\t" kind "\t" substr(rest, 2, RLENGTH - 2)
}
# Whether the text so far on this line is an include that waits for its
# header name, which is read as it stands (no comments, no escapes).
function header_next(   d) {
  d = out
  return d ~ /^[ \t\f\v]*(#|%:)[ \t\f\v]*(include|include_next|import)[ \t\f\v]*$/ ||
         d ~ /^[ \t\f\v]*(export[ \t\f\v]+)?import[ \t\f\v]*$/
}
# The end of a literal opened by q at i (a string or a character): the
# place after its closing quote, or past the line.
function literal_end(L, i, q,   n, c) {
  n = length(L)
  for (i++; i <= n; i++) {
    c = substr(L, i, 1)
    if (c == "\\") i++
    else if (c == q) return i + 1
  }
  return n + 1
}
function lex(L,   i, n, c, c2, j, rest) {
  n = length(L); i = 1
  while (i <= n) {
    if (state == 1) {                  # in a block comment: one space
      j = index(substr(L, i), "*/")
      if (!j) return
      i += j + 1; state = 0; out = out " "
    } else if (state == 2) {           # in a raw string
      j = index(substr(L, i), ")" delim "\"")
      if (!j) return
      i += j + length(delim) + 1; state = 0; out = out "\"\""
    } else {
      rest = substr(L, i)
      if (!match(rest, /[\/"\047<]/)) { out = out rest; return }
      out = out substr(rest, 1, RSTART - 1); i += RSTART - 1
      c = substr(L, i, 1); c2 = substr(L, i + 1, 1)
      if (c == "/") {
        if (c2 == "*") { state = 1; i += 2 }
        else if (c2 == "/") return
        else { out = out c; i++ }
      } else if ((c == "\"" || c == "<") && header_next()) {
        j = index(substr(L, i + 1), c == "<" ? ">" : "\"")
        if (!j) { out = out substr(L, i); return }
        out = out substr(L, i, j + 1); i += j + 1
      } else if (c == "<") {
        out = out c; i++
      } else if (c == "\"" && out ~ /(^|[^A-Za-z0-9_])(u8|u|U|L)?R$/ &&
                 match(substr(L, i + 1), /^[^ ()\\\t\f\v]*\(/) && RLENGTH <= 17) {
        delim = substr(L, i + 1, RLENGTH - 1); i += RLENGTH + 1; state = 2
      } else if (c == "\047" && out ~ /(^|[^A-Za-z0-9_.])\.?[0-9]([A-Za-z0-9_.\047]|[eEpP][+-])*$/) {
        out = out c; i++               # a digit separator, in a number
      } else {
        j = literal_end(L, i, c); out = out substr(L, i, j - i); i = j
      }
    }
  }
}
# A file starts: the last one ends.
FNR == 1 { if (NR > 1) end_file(); file = FILENAME; state = 0; out = ""; line = ""; joined = 0 }
{
  sub(/\r$/, "")
  if (!joined && state == 0 && out == "") start = FNR
  if (match($0, /\\[ \t]*$/)) { line = line substr($0, 1, RSTART - 1); joined = 1; next }
  line = line $0; joined = 0
  lex(line); line = ""
  if (state == 0) flush()
}
function end_file() { if (line != "") lex(line); flush() }
END { if (NR > 0) end_file() }
'
if ! includes=$(cd "$root" && awk "$lexer" "${files[@]}"); then
  echo "the files under $src cannot all be read"
  exit 1
fi

# FOLDER NAME: sets target to the file under SRC that NAME names from
# FOLDER (a folder under SRC, or .), or to nothing.
resolve() {
  local path rest part IFS=/
  local -a parts=()
  case $2 in
    /*) rest=$2/ ;;
    *) rest=$root/$1/$2/ ;;
  esac
  while [ -n "$rest" ]; do
    part=${rest%%/*}
    rest=${rest#*/}
    case $part in
      ''|.) ;;
      ..) [ ${#parts[@]} = 0 ] || unset 'parts[${#parts[@]}-1]' ;;
      *) parts+=("$part") ;;
    esac
  done
  path="/${parts[*]}"
  path=${path#"$root"/}
  target=
  [ -z "${known[$path]-}" ] || target=$path
}

pairs=
found=0
while IFS=$'\t' read -r f line kind name; do
  [ -n "$f" ] || continue
  if [ "$kind" = '?' ]; then
    echo "$f:$line: an include the check cannot follow: $name"
    fail=1
    continue
  fi
  target=
  if [ "$kind" = q ]; then
    if [[ $f == */* ]]; then resolve "${f%/*}" "$name"; else resolve . "$name"; fi
  fi
  [ -n "$target" ] || resolve . "$name"
  if [ -z "$target" ]; then
    if [ -n "${ends[$name]-}" ]; then
      echo "$f:$line: $name names no file from $src or beside $f, but ends the path of${ends[$name]}: an include folder other than $src?"
      fail=1
    fi
    continue
  fi
  found=$((found + 1))
  unit=${f%.*}
  dep=${target%.*}
  [ "$dep" != "$unit" ] && pairs+="$dep $unit"$'\n'
done <<< "$includes"
if [ "$found" = 0 ]; then
  echo "no file in $src includes a file under it: nothing to check"
  exit 1
fi
if ! order=$(tsort <<< "$pairs" 2>&1); then
  echo "include loop between units:"
  echo "$order" | grep 'tsort'
  fail=1
fi
# Layers, lowest first, one folder each, so that a file is in its layer by
# where it stands: base (memory pages, system calls); console/text (bytes
# to tokens, amounts to text, reply lines: what the accounts answer
# through); accounts (the list and its commands); console/run (a run of
# batches on one console); console/threads (runs on several threads); and
# console/cli (the process: options, inputs, messages, main). A unit
# includes nothing of a higher layer; a file outside every folder is an
# error, so that no new one escapes the check.
layer() {  # PATH: sets layer to the layer of PATH
  case $1 in
    base/*) layer=0 ;;
    console/text/*) layer=1 ;;
    accounts/*) layer=2 ;;
    console/run/*) layer=3 ;;
    console/threads/*) layer=4 ;;
    console/cli/*) layer=5 ;;
    *) layer=9 ;;
  esac
}
for f in "${files[@]}"; do
  layer "$f"
  if [ "$layer" = 9 ]; then
    echo "$f is in no layer's folder"
    fail=1
  fi
done
while read -r dep unit; do
  [ -n "$dep" ] || continue
  layer "$dep"
  above=$layer
  layer "$unit"
  if [ "$above" -gt "$layer" ]; then
    echo "$unit includes $dep, a higher layer"
    fail=1
  fi
done <<< "$pairs"
exit $fail
