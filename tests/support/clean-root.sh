#!/bin/sh
# Runs the README's test command as a new user would, in a Debian 12 root where nothing was
# installed by hand: a minimal root made with debootstrap, apt's sources as Debian's images have
# them, a clone of this checkout's HEAD, then scripts/test inside it with chroot.
#   tests/support/clean-root.sh ROOT [PACKAGE...]
# ROOT must not exist yet; it is kept afterwards (remove it with rm -rf once unmounted). The
# PACKAGEs are installed first, to try a richer machine (fonts-noto, say). CPUS=0,1 runs the test
# command on those processors only. Needs root, debootstrap and the Debian mirror.
set -eu
[ $# -ge 1 ] || { echo "usage: $0 ROOT [PACKAGE...]" >&2; exit 2; }
root=$1
shift
[ ! -e "$root" ] || { echo "$root exists already" >&2; exit 2; }
top=$(cd "$(dirname "$0")/../.." && pwd)

command -v debootstrap >/dev/null || {
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
}
debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >"$root.debootstrap.log" 2>&1 || {
    cat "$root.debootstrap.log" >&2
    exit 1
}
rm -f "$root/etc/apt/sources.list"
cat >"$root/etc/apt/sources.list.d/debian.sources" <<'EOF'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
cp /etc/resolv.conf "$root/etc/resolv.conf"

mounted=""
unmount() {
    for m in $mounted; do umount -l "$m" 2>/dev/null || true; done
}
trap unmount EXIT
trap 'exit 143' INT TERM
for m in proc sys dev; do
    mount --rbind "/$m" "$root/$m"
    mounted="$root/$m $mounted"
done
mount -t tmpfs tmpfs "$root/dev/shm"
mounted="$root/dev/shm $mounted"
mount -t tmpfs tmpfs "$root/tmp"
mounted="$root/tmp $mounted"

in_root() {
    chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}
in_root sh -c "apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq git $*" >/dev/null
git -C "$top" bundle create "$root/root/vantorel.bundle" HEAD >/dev/null 2>&1
in_root git clone -q /root/vantorel.bundle /root/vantorel
echo "fonts in the root: $(in_root sh -c 'ls /usr/share/fonts 2>/dev/null | wc -l') folders," \
    "$(in_root sh -c 'find /usr/share/fonts -type f 2>/dev/null | wc -l') files"

pin=""
[ -n "${CPUS:-}" ] && pin="taskset -c $CPUS"
start=$(date +%s)
rc=0
# shellcheck disable=SC2086
in_root $pin sh -c 'cd /root/vantorel && scripts/test' || rc=$?
echo "scripts/test in $root: exit $rc after $(( $(date +%s) - start )) s"
exit $rc
