#!/usr/bin/env bash
# ssh_standin.sh [OPTION]... HOST [--] COMMAND...: stands in for ssh(1) so
# that GNU parallel's remote path (`parallel --ssh ssh_standin.sh -S HOST`)
# runs on this machine. ssh's options are dropped; HOST is added as a line
# to the file $STANDIN_LOG; the rest, joined with spaces as ssh joins it,
# runs with `bash -c` as a login shell would run it: in the host's home,
# $STANDIN_HOMES/HOST (made when missing), with only HOME, PATH and SHELL
# in the environment. Status: the command's, or 255 (ssh's own failure)
# when there is no host or no command.
set -u
while [ $# -gt 0 ]; do
  case $1 in
    --) shift; break ;;
    # The options that take an argument in the next word.
    -[BbcDEeFIiJLlmOopQRSWw]) shift 2 ;;
    -?*) shift ;;
    *) break ;;
  esac
done
host=${1-}
[ $# -gt 0 ] && shift
[ "${1-}" = -- ] && shift
if [ -z "$host" ] || [ $# -eq 0 ]; then
  echo "ssh_standin.sh: no host or no command" >&2
  exit 255
fi
printf '%s\n' "$host" >> "${STANDIN_LOG:?}"
home=${STANDIN_HOMES:?}/$host
mkdir -p "$home" && cd "$home" || exit 255
exec env -i HOME="$home" PATH="$PATH" SHELL="$BASH" "$BASH" -c "$*"
