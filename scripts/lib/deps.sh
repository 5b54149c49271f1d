# Sourced by the scripts: installs the Debian packages named that are not yet
# installed, through sudo when not root, retrying while another apt holds the
# lock. Does nothing when all are present.
quillomat_install_missing() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    local attempt
    for attempt in 1 2 3 4 5; do
        if "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq \
            && "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
                apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; then
            return 0
        fi
        echo "install: apt-get failed (attempt $attempt), retrying" >&2
        sleep 10
    done
    echo "install: could not install: ${missing[*]}" >&2
    return 1
}
