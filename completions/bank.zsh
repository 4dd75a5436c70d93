#compdef bank
# zsh completion for bank, installed as share/zsh/vendor-completions/_bank.

_arguments -s -S \
  '(-j --jobs)'{-j+,--jobs=}'[run batches on up to N threads]:number of jobs:' \
  '--warn[warn of each line with words where a command is due that are no command]' \
  '--strict[end the run at the first word that is no command]' \
  '--progress[show a progress meter on standard error]' \
  '--size=[the input's size in bytes, for the meter]:bytes:' \
  '--plan=[print N byte ranges of the files]:number of ranges:' \
  '--range=[run the batches that begin in START\:END]:range:' \
  '--report=[write where the range stopped to FILE]:report file:_files' \
  '--join=[join the ranges of PLAN into what one run writes]:plan file:_files' \
  '(- *)'{-h,--help}'[display help and exit]' \
  '(- *)--version[output version information and exit]' \
  '*:input file:_files'
