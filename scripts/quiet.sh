# Sourced by ./run and ./benchmark: quiet CMD... runs a configure or build step
# with its output kept aside. On success nothing is shown; on failure what it
# printed goes to stderr (for a build, from the first failed command on) and the
# script stops with the step's status.
quiet() {
    local log status=0
    log=$(mktemp)
    "$@" >"$log" 2>&1 || status=$?
    if ((status != 0)); then
        echo "failed ($status): $*" >&2
        if grep -q '^FAILED: ' "$log"; then
            sed -n '/^FAILED: /,$p' "$log" >&2
        else
            cat "$log" >&2
        fi
        rm -f "$log"
        exit "$status"
    fi
    rm -f "$log"
}
