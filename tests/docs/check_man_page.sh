#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Fails when the manual page and the program's --help disagree on the commands, the options,
# the QUORVEX_* environment variables or the exit codes and their meanings.
# Usage: check_man_page.sh PROGRAM MANPAGE
set -euo pipefail
prog=$1
man=$2
help=$("$prog" --help)

# The page's source without comments and font changes, with \- as a plain hyphen.
plain=$(sed -e '/^\.\\"/d' -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\[c&]//g' "$man")

# entries SECTION: one line per .TP entry of SECTION: its tag, a tab, then its text joined
# on one line; macro names and quotes are dropped.
entries() {
  awk -v sec="$1" '
    function flush() { if (tag != "") print tag "\t" body; tag = ""; body = "" }
    { line = $0; gsub(/"/, "", line) }
    /^\.SH / { flush(); in_sec = (line == ".SH " sec); next }
    !in_sec { next }
    /^\.TP/ { flush(); want = 1; next }
    /^\.(PP|RE|RS|IP)/ { if (!want) flush(); next }
    { sub(/^\.[A-Z]+ /, "", line) }
    want { tag = line; want = 0; next }
    tag != "" { body = body (body == "" ? "" : " ") line }
    END { flush() }' <<<"$plain"
}

options() { grep -oE -- '(^|[^A-Za-z0-9-])--?[a-z][a-z0-9-]*' | grep -oE -- '--?[a-z][a-z0-9-]*'; }

failed=0
# same WHAT HELP_LIST MAN_LIST: the two lists must hold the same entries.
same() {
  local d
  if ! d=$(diff <(sort -u <<<"$2") <(sort -u <<<"$3")); then
    echo "$1 differ (< only in --help, > only in the manual page):"
    echo "$d" | grep '^[<>]'
    failed=1
  fi
}

same "commands" "$(grep -oE '^  quorvex [a-z]+' <<<"$help" | awk '{print $2}')" \
  "$(entries COMMANDS | awk '{print $1}')"
same "options" "$(options <<<"$help")" "$(entries OPTIONS | cut -f1 | options)"
same "environment variables" "$(grep -oE 'QUORVEX_[A-Z_]+' <<<"$help")" \
  "$(entries ENVIRONMENT | cut -f1 | grep -oE '^QUORVEX_[A-Z_]+' || true)"

# "Exit codes: 0 success, 1 other error, ..." -> "0<tab>success" lines.
help_codes=$(sed -n '/^Exit codes:/,$p' <<<"$help" | tr '\n' ' ' |
  sed -E -e 's/^Exit codes: *//' -e 's/[. ]*$//' -e 's/, ([0-9]+) /\n\1\t/g' -e 's/^([0-9]+) /\1\t/')
man_codes=$(entries "EXIT STATUS")
same "exit codes" "$(cut -f1 <<<"$help_codes")" "$(cut -f1 <<<"$man_codes")"
# Each code's entry in the page starts from the words --help gives it.
while IFS=$'\t' read -r code meaning; do
  text=$(awk -F'\t' -v c="$code" '$1 == c { print $2 }' <<<"$man_codes")
  if [ -n "$text" ] && ! grep -qiF -- "$meaning" <<<"$text"; then
    echo "exit code $code: --help says \"$meaning\", the manual page says \"$text\""
    failed=1
  fi
done <<<"$help_codes"

exit "$failed"
