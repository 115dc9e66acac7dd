#!/usr/bin/env bash
# Runs one test executable in a sealed environment: a fresh temporary HOME, XDG folders and data
# home, the offscreen platform, no session bus and nothing inherited from the caller's tmux or
# daemon. The folder is removed afterwards.
set -u
base=$(mktemp -d "${TMPDIR:-/tmp}/vaskel-test.XXXXXX") || exit 1
trap 'rm -rf "$base"' EXIT
mkdir -p "$base/home" "$base/config" "$base/data" "$base/state" "$base/cache" "$base/runtime" "$base/tmp"
chmod 700 "$base/runtime"

keep=()
for name in PATH ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS QT_LOGGING_RULES VASKEL_TEST_ARTIFACTS; do
    [[ -n "${!name+x}" ]] && keep+=("$name=${!name}")
done

env -i "${keep[@]}" \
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
    "$@"
