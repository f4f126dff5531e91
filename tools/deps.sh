# Sourced by tools/run and tools/test: installs the Debian packages the build needs, when missing.
kavlina_packages="build-essential cmake pkg-config libncurses-dev libgtest-dev libgmock-dev libbenchmark-dev tmux clang libclang-rt-dev python3 lintian git zsh fish bash-completion"
kavlina_install_deps() {
    local missing=() p
    for p in $kavlina_packages; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "Installing: ${missing[*]}" >&2
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
}
