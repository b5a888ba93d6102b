# Sourced by the commands at the top of the tree. All its output goes to standard error.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# install_packages SECTION...: installs what is missing of those sections of packages.txt.
install_packages() {
    local wanted installed missing
    wanted=$(for section; do
        sed -n "/^\[$section\]/,/^\$/{/^[[#]/!p}" "$root/packages.txt"
    done | xargs -n1 | sort -u)
    installed=$(dpkg-query -W -f '${db:Status-Status} ${Package}\n' | sed -n 's/^installed //p' | sort -u)
    missing=$(comm -23 <(echo "$wanted") <(echo "$installed"))
    [ -n "$missing" ] || return 0

    local apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300)
    [ "$(id -u)" = 0 ] || apt=(sudo "${apt[@]}")
    echo "Installing:" $missing
    "${apt[@]}" update </dev/null
    "${apt[@]}" install -y --no-install-recommends $missing </dev/null
} >&2

# configure FOLDER OPTION...: sets the build folder up, unless it already has those -D options.
configure() {
    local folder=$root/$1 option
    shift
    if [ -f "$folder/build.ninja" ]; then
        for option; do
            grep -qx -- "$(sed 's/^-D//; s/=/:.*=/' <<<"$option")" "$folder/CMakeCache.txt" || break
            shift
        done
        [ $# -gt 0 ] || return 0
    fi
    cmake -S "$root" -B "$folder" -G Ninja --log-level=WARNING "$@"
} >&2

# build FOLDER [TARGET...]: builds what is stale, and says nothing when nothing is.
build() {
    local folder=$root/$1
    shift
    ninja -C "$folder" "$@" </dev/null |
        sed -u '/^ninja: \(Entering directory\|no work to do\)/d; /Re-checking globbed directories/d'
} >&2
