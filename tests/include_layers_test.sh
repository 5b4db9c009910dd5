#!/usr/bin/env bash
# Every folder of src includes only from itself and from the folders below
# it, as the README's layout lists them; the core has no Qt header.
#   include_layers_test.sh SOURCE_DIR
set -euo pipefail
src="$(cd "$1" && pwd)/src"

# What each folder may include besides its own files. "version" is the
# generated <vireloop/version.h>: macros of the version only, which the
# library and the programs read.
declare -A allowed=(
  [common]=""
  [optdeflate]="common"
  [gif]="common"
  [png]="common"
  [safe_file]="common"
  [apng]="common optdeflate safe_file"
  [convert]="common optdeflate gif png safe_file apng"
  [vireloop]="common safe_file apng convert version"
  [tools_common]="common safe_file apng convert"
  [cli]="common safe_file apng convert tools_common version"
  [app]="common safe_file apng convert tools_common version"
)
core="common optdeflate gif png safe_file apng convert"

include_re='^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]*)[">]'
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

for dir in "$src"/*/; do
  folder="$(basename "$dir")"
  if [ -z "${allowed[$folder]+set}" ]; then
    fail "src/$folder is not in this check's list of folders: give it its place"
    continue
  fi
  while IFS= read -r hit; do
    file="${hit%%:*}" rest="${hit#*:}" line="${rest%%:*}" text="${rest#*:}"
    [[ $text =~ $include_re ]] || continue
    included="${BASH_REMATCH[1]}"
    [[ $included == */* ]] || continue
    from="${included%%/*}"
    [ -d "$src/$from" ] || continue # a system header such as <sys/stat.h>
    [ "$included" = "vireloop/version.h" ] && from=version
    [ "$from" = "$folder" ] && continue
    if [[ " ${allowed[$folder]} " != *" $from "* ]]; then
      where="src/$from"
      [ "$from" = version ] && where="the generated version header"
      fail "${file#"$src"/}:$line includes $included, from $where, which src/$folder may not use"
    fi
  done < <(grep -Hn -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "$dir"* 2>/dev/null || true)
  if [[ " $core " == *" $folder "* ]]; then
    while IFS= read -r hit; do
      fail "${hit#"$src"/}: a Qt header in the core"
    done < <(grep -Hn -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' "$dir"* 2>/dev/null || true)
  fi
done
[ "$failed" -eq 0 ] && echo "every folder of src includes only from below it"
exit "$failed"
