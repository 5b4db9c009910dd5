#!/usr/bin/env bash
# Checks of the files installed beside the programs, run by CTest:
#   tool_docs_test.sh options CLI SOURCE_DIR   every option and method of --help
#                                              is in the manual page and each
#                                              completion
#   tool_docs_test.sh man SOURCE_DIR           the pages format without a warning
#   tool_docs_test.sh completions CLI SOURCE_DIR
#                                              the completions parse and complete
#                                              (the methods as --help lists them)
#   tool_docs_test.sh desktop SOURCE_DIR       the menu entry is valid
# A check whose tool is not installed here exits 77 (skipped).
set -euo pipefail
mode="$1"
shift
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }
skip() { echo "SKIPPED: $*"; exit 77; }
# The methods that --help lists under --method (each line from the help's
# text column up to the next option), sorted, one a line.
help_methods() {
  "$1" --help | sed -n '/--method=/,/^ \{1,8\}-/p' | sed -n 's/^ \{25\}\([A-Za-z0-9][^ ]*\) .*/\1/p' | LC_ALL=C sort
}

case "$mode" in
options)
  cli="$1" src="$(cd "$2" && pwd)"
  res="$src/res"
  # The option column of --help: each line that starts with blanks and a dash,
  # up to the two blanks before its description.
  options="$("$cli" --help | sed -n 's/^ \{1,\}\(-[^ ].*\)/\1/p' | sed 's/  .*//' |
             grep -oE -- '(^| )--?[A-Za-z0-9][A-Za-z0-9-]*' | sed 's/^ //' | sort -u)"
  [ -n "$options" ] || { echo "FAIL: no option found in --help" >&2; exit 1; }
  edge='([^A-Za-z0-9-]|$)'
  for option in $options; do
    name="${option#-}"; name="${name#-}"
    roff="$(sed 's/-/\\\\-/g' <<<"$option")"   # --info is \-\-info in roff
    grep -qE -- "$roff$edge" "$res/man/vireloop-cli.1" || fail "$option is not in vireloop-cli.1"
    grep -qE -- "(^|[^A-Za-z0-9-])$option$edge" "$res/completions/vireloop-cli.bash" ||
      fail "$option is not in the bash completion"
    grep -qE -- "(^|[^A-Za-z0-9-])$option$edge" "$res/completions/_vireloop-cli" ||
      fail "$option is not in the zsh completion"
    if [[ $option == --* ]]; then
      grep -qE -- "-l $name( |$)" "$res/completions/vireloop-cli.fish" || fail "$option is not in the fish completion"
    else
      grep -qE -- "-s $name( |$)" "$res/completions/vireloop-cli.fish" || fail "$option is not in the fish completion"
    fi
  done
  methods="$(help_methods "$cli")"
  [ -n "$methods" ] || { echo "FAIL: no method found in --help" >&2; exit 1; }
  for method in $methods; do
    grep -qE -- "^\.BR? $method( |;|$)" "$res/man/vireloop-cli.1" || fail "method $method is not in vireloop-cli.1"
    for completion in vireloop-cli.bash _vireloop-cli vireloop-cli.fish; do
      grep -qE -- "(^|[^A-Za-z0-9-])$method([^A-Za-z0-9-]|$)" "$res/completions/$completion" ||
        fail "method $method is not in $completion"
    done
  done
  echo "options of --help: $(tr '\n' ' ' <<<"$options")"
  echo "methods of --help: $(tr '\n' ' ' <<<"$methods")"
  ;;

man)
  src="$(cd "$1" && pwd)"
  command -v groff >/dev/null || skip "groff is not installed"
  for page in "$src"/res/man/*.1; do
    warnings="$(groff -man -Tutf8 -ww -z "$page" 2>&1)"
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  done
  ;;

completions)
  cli="$1" src="$(cd "$2" && pwd)"
  res="$src/res/completions"
  methods="$(help_methods "$cli" | tr '\n' ' ')"
  methods="${methods% }"
  [ -n "$methods" ] || { echo "FAIL: no method found in --help" >&2; exit 1; }
  z_methods="$(tr ' ' '\n' <<<"$methods" | grep '^z' | tr '\n' ' ')"
  z_methods="${z_methods% }"
  bash -n "$res/vireloop-cli.bash" || fail "bash cannot parse the bash completion"
  ran="bash -n"
  if command -v zsh >/dev/null; then
    zsh -n "$res/_vireloop-cli" || fail "zsh cannot parse the zsh completion"
    ran+=", zsh -n"
  fi
  if command -v fish >/dev/null; then
    fish -n "$res/vireloop-cli.fish" || fail "fish cannot parse the fish completion"
    offered="$(fish -c "source '$res/vireloop-cli.fish'; complete -C 'vireloop-cli -m '" | cut -f1 | LC_ALL=C sort | tr '\n' ' ')"
    [ "${offered% }" = "$methods" ] || fail "fish completes -m with \"${offered% }\", not \"$methods\""
    ran+=", fish"
  fi
  # What the bash completion offers, as bash-completion calls it.
  if [ -f /usr/share/bash-completion/bash_completion ]; then
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    mkdir "$work/sub"
    touch "$work/a.gif" "$work/B.GIF" "$work/c.png" "$work/d.txt"
    # Each case: the command line (the word being completed last), then the
    # offers, sorted.
    cases=(
      "vireloop-cli -m |$methods"
      "vireloop-cli --method z|$z_methods"
      "vireloop-cli --method=z|$z_methods"
      "vireloop-cli |B.GIF a.gif c.png sub"
      "vireloop-cli -q -- |B.GIF a.gif c.png sub"
      "vireloop-cli -o |c.png sub"
      "vireloop-cli --threads |"
      "vireloop-cli --no-v|--no-verify"
    )
    for entry in "${cases[@]}"; do
      line="${entry%%|*}" want="${entry#*|}"
      got="$(cd "$work" && LINE="$line" bash -c '
        . /usr/share/bash-completion/bash_completion
        . "$1"
        COMP_LINE="$LINE"; COMP_POINT=${#COMP_LINE}
        read -ra COMP_WORDS <<<"$COMP_LINE"
        [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        _vireloop_cli vireloop-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | tr "\n" " "' _ "$res/vireloop-cli.bash")"
      got="${got% }"
      [ "$got" = "$want" ] || fail "bash completes \"$line\" with \"$got\", not \"$want\""
    done
    ran+=", bash completion of ${#cases[@]} command lines"
  fi
  echo "ran: $ran"
  ;;

desktop)
  src="$(cd "$1" && pwd)"
  command -v desktop-file-validate >/dev/null || skip "desktop-file-validate is not installed"
  desktop-file-validate "$src/res/vireloop.desktop" || fail "vireloop.desktop is not valid"
  ;;

*)
  echo "unknown check $mode" >&2
  exit 2
  ;;
esac
exit "$failed"
