# Sourced by the completion tests: asks a bash completion as bash asks it.
# Before sourcing, set `command` (the program's name) and `program` (its path), and source the
# completion file.
failed=0

# What bash would offer for the words given, the last being the one under the cursor.
offers() {
    COMP_WORDS=("$command" "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    "$(complete -p "$command" | sed -n 's/^complete -F \([^ ]*\) .*/\1/p')"
    [ "${#COMPREPLY[@]}" -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
}

expect() {
    local what="$1" expected="$2" got="$3"
    if [ "$got" != "$expected" ]; then
        printf 'FAIL %s\n  expected: %s\n  got:      %s\n' "$what" "${expected//$'\n'/ }" \
            "${got//$'\n'/ }"
        failed=1
    else
        echo "ok   $what"
    fi
}

# The options the program itself lists, so that the completion and the program cannot drift.
listed="$("$program" --help | grep -oE '^ +(-[a-z],)?--[a-z-]+' | tr ',' '\n' |
    sed 's/^ *//' | LC_ALL=C sort)"
[ -n "$listed" ] || { echo "FAIL no options read from --help"; exit 1; }
expect "options after -" "$listed" "$(offers -)"
