#!/usr/bin/env bash
# Runs one test executable in a sealed environment: a fresh temporary HOME, XDG folders and data
# home, the offscreen platform, no session bus and nothing inherited from the caller's tmux or
# daemon. The test runs in a process group of its own; whatever of it outlives the test (web
# engine helpers, a daemon, the tmux servers they started) is ended, and the folder is removed
# afterwards.
set -u
base=$(mktemp -d "${TMPDIR:-/tmp}/vaskel-test.XXXXXX") || exit 1
mkdir -p "$base/home" "$base/config" "$base/data" "$base/state" "$base/cache" "$base/runtime" "$base/tmp"
chmod 700 "$base/runtime"

keep=()
for name in PATH ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS QT_LOGGING_RULES VASKEL_TEST_ARTIFACTS; do
    [[ -n "${!name+x}" ]] && keep+=("$name=${!name}")
done

# Every process of the run carries this in its environment, also those that left the process
# group (a tmux server makes a session of its own).
run_mark="VASKEL_TEST_RUN=$base"

# Ends the test's process group and every process carrying this run's mark, by process id.
end_leftovers() {
    [[ -n "${child:-}" ]] && kill -KILL -- "-$child" 2>/dev/null
    local environ pid
    for environ in /proc/[0-9]*/environ; do
        pid=${environ#/proc/}
        pid=${pid%/environ}
        [[ "$pid" == "$$" ]] && continue
        if { tr '\0' '\n' < "$environ"; } 2>/dev/null | grep -qxF "$run_mark"; then
            kill -KILL "$pid" 2>/dev/null
        fi
    done
}
trap 'end_leftovers; rm -rf "$base"' EXIT
trap 'exit 143' TERM INT

# Job control gives the test a process group of its own (its id is the test's pid).
set -m
env -i "${keep[@]}" \
    "$run_mark" \
    LANG=C.UTF-8 LC_ALL=C.UTF-8 \
    HOME="$base/home" \
    USER="${USER:-$(id -un)}" \
    TMPDIR="$base/tmp" \
    XDG_CONFIG_HOME="$base/config" \
    XDG_DATA_HOME="$base/data" \
    XDG_STATE_HOME="$base/state" \
    XDG_CACHE_HOME="$base/cache" \
    XDG_RUNTIME_DIR="$base/runtime" \
    NELVAR_HOME="$base/home/.nelvar" \
    QT_QPA_PLATFORM=offscreen \
    "$@" &
child=$!
wait "$child"
status=$?
exit "$status"
