# Sourced by the other scripts: the one way they act as root, install Debian's packages and
# clean up after themselves.

# Commands run when the script exits, however it exits.
wk_exit_actions=()
wk_on_exit() {
    wk_exit_actions+=("$1")
}
wk_run_exit_actions() {
    local action
    for action in "${wk_exit_actions[@]}"; do
        eval "$action" || true
    done
}
trap wk_run_exit_actions EXIT

# Makes a scratch folder, removed at exit, and puts its path in the variable named.
wk_scratch_dir() {
    local made
    made="$(mktemp -d)"
    wk_on_exit "rm -rf ${made@Q}"
    printf -v "$1" '%s' "$made"
}

# Runs a command as root: as it is when this is root, else through sudo. Without either it says
# to run as root, and fails.
wk_as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null; then
        sudo "$@"
    else
        echo "This needs root, and sudo is not installed: run it as root." >&2
        return 1
    fi
}

# Installs those of the named Debian packages that are not installed yet.
wk_install_packages() {
    local package missing=() log
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    [ "${#missing[@]}" -gt 0 ] || return 0
    echo "Installing: ${missing[*]}"
    wk_scratch_dir log
    if ! { wk_as_root apt-get update -qq &&
           wk_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
               --no-install-recommends "${missing[@]}"; } >"$log/apt.log" 2>&1; then
        cat "$log/apt.log"
        return 1
    fi
}

# What the Windows cross-build, its dependencies' build and its tests under Wine need.
wk_windows_packages=(build-essential cmake ninja-build dpkg-dev perl g++-mingw-w64-x86-64-posix
                     binutils-mingw-w64-x86-64 googletest qt6-base-dev qt6-base-dev-tools wine64
                     xvfb xauth xdotool fonts-wine zip unzip wixl msitools uuid-runtime
                     libboost-dev)
