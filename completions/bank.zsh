#compdef bank
# zsh completion for bank, installed as share/zsh/vendor-completions/_bank.

_arguments -s -S \
  '(-j --jobs)'{-j+,--jobs=}'[run a large regular file on at most N threads]:number of jobs:' \
  '--progress[show a progress meter on standard error]' \
  '(- *)'{-h,--help}'[display help and exit]' \
  '(- *)--version[output version information and exit]' \
  '*:input file:_files'
