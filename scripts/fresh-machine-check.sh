#!/usr/bin/env bash
# Runs the README's test command on a fresh minimal Debian 12, as a new user
# would: a pristine debootstrap root, a clean clone of one revision of this
# repository, ./scripts/test.sh inside a chroot.  Prints pass or fail, the time
# it took and the end of the log; then checks that a second call of the
# install script finds everything present.  Run as root.
#
#   scripts/fresh-machine-check.sh [revision]      (default: main)
#
# The debootstrap result is kept as a tarball under $KAVRIN_FRESH_CACHE
# (default /var/tmp/kavrin-fresh-machine), so only the first run downloads the
# base system; every run unpacks a new copy of it.  The run's root folder is
# removed afterwards unless KAVRIN_FRESH_KEEP=1; its log stays as last-run.log.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-machine-check: run as root (debootstrap, mount and chroot need it)" >&2
  exit 2
fi

here=$(cd "$(dirname "$0")/.." && pwd)
revision=${1:-main}
cache=${KAVRIN_FRESH_CACHE:-/var/tmp/kavrin-fresh-machine}
suite=bookworm
base=$cache/$suite-minbase.tar
tail_lines=40

commit=$(git -C "$here" rev-parse --verify --quiet "$revision^{commit}") || {
  echo "fresh-machine-check: no such revision: $revision" >&2
  exit 2
}

# deb822 .sources stanzas and one-line .list entries of this machine, printed as
# "uri suite" for enabled binary entries.
apt_entries() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN { RS = ""; FS = "\n" }
      {
        types = ""; uris = ""; suites = ""; enabled = "yes"
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^#/) continue
          split($i, kv, ":[ \t]*")
          key = tolower(kv[1]); value = substr($i, length(kv[1]) + 2); sub(/^[ \t]+/, "", value)
          if (key == "types") types = value
          else if (key == "uris") uris = value
          else if (key == "suites") suites = value
          else if (key == "enabled") enabled = tolower(value)
        }
        if (enabled == "no" || (" " types " ") !~ / deb /) next
        n = split(uris, u, /[ \t]+/); m = split(suites, s, /[ \t]+/)
        for (a = 1; a <= n; a++) for (b = 1; b <= m; b++) if (u[a] != "" && s[b] != "") print u[a], s[b]
      }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -e 's/#.*//' -e 's/\[[^]]*\]//' "$f" | awk '$1 == "deb" && NF >= 3 { print $2, $3 }'
  done
}

# The Debian entries a fresh install of this release has: the release, its
# updates and its security suite, from this machine's mirrors.
debian_entries=$(apt_entries | awk -v s="$suite" '$2 == s || $2 == s "-updates" || $2 == s "-security"' | sort -u)
mirror=$(awk -v s="$suite" '$2 == s { print $1; exit }' <<<"$debian_entries")
mirror=${mirror:-http://deb.debian.org/debian}
[ -n "$debian_entries" ] || debian_entries="$mirror $suite"

mkdir -p "$cache"
started=$(date +%s)

# The base system, made once.
(
  flock 9
  if [ ! -f "$base" ]; then
    if ! command -v debootstrap >/dev/null; then
      DEBIAN_FRONTEND=noninteractive apt-get update -q
      DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap
    fi
    scratch=$(mktemp -d "$cache/debootstrap.XXXXXX")
    echo "fresh-machine-check: debootstrap --variant=minbase $suite from $mirror"
    debootstrap --variant=minbase "$suite" "$scratch" "$mirror" >"$cache/debootstrap.log" 2>&1 || {
      tail -n "$tail_lines" "$cache/debootstrap.log" >&2
      rm -rf --one-file-system "$scratch"
      exit 1
    }
    tar -C "$scratch" -cf "$base.new" . && mv "$base.new" "$base"
    rm -rf --one-file-system "$scratch"
  fi
) 9>"$cache/lock"

run=$(mktemp -d "$cache/run.XXXXXX")
root=$run/root
log=$cache/last-run.log
mounted=()

cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || true
  done
  mounted=()
  # Never remove a tree that still has something mounted inside it.
  if grep -q " $root/" /proc/mounts; then
    echo "fresh-machine-check: mounts left under $root; not removing it" >&2
  elif [ "${KAVRIN_FRESH_KEEP:-0}" != 1 ]; then
    rm -rf --one-file-system "$run"
  else
    echo "fresh-machine-check: kept $root"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mount_in() { # mount_in <target below root> <mount arguments...>
  local target=$root$1
  shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted+=("$target")
}

mkdir -p "$root"
tar -C "$root" -xpf "$base"

while read -r uri s; do
  echo "deb $uri $s main"
done <<<"$debian_entries" >"$root/etc/apt/sources.list"
rm -f "$root"/etc/apt/sources.list.d/*
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
# Package scripts start no services inside the chroot.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"

git clone --quiet --no-checkout "$here" "$root/root/kavrin"
git -C "$root/root/kavrin" -c advice.detachedHead=false checkout --quiet "$commit"

mount_in /proc -t proc proc
mount_in /sys -t sysfs sysfs
mount_in /dev --bind /dev
mount --make-rslave "$root/dev"
mount_in /dev/pts --bind /dev/pts
mount_in /dev/shm -t tmpfs -o mode=1777,nosuid,nodev shm

echo "fresh-machine-check: $revision ($commit) in $root"
tested=$(date +%s)
status=0
env -i HOME=/root TERM=dumb PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  chroot "$root" /bin/bash -c 'cd /root/kavrin && ./scripts/test.sh' >"$log" 2>&1 || status=$?
finished=$(date +%s)
# A second call of the install script must find everything present and do
# nothing.
again=$(env -i HOME=/root TERM=dumb PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  chroot "$root" /bin/bash -c 'cd /root/kavrin && ./scripts/install-deps.sh' 2>&1) || again+=" (exit status $?)"

elapsed() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }
echo "---- last $tail_lines lines of $log"
tail -n "$tail_lines" "$log"
echo "----"
if [ -n "$again" ]; then
  echo "---- second call of ./scripts/install-deps.sh"
  tail -n "$tail_lines" <<<"$again"
  echo "----"
fi
if [ "$status" -ne 0 ]; then
  outcome="FAIL (test command exit status $status)"
elif [ -n "$again" ]; then
  outcome="FAIL (a second ./scripts/install-deps.sh call did not find everything present)"
  status=1
else
  outcome="PASS (and a second ./scripts/install-deps.sh call did nothing)"
fi
echo "fresh-machine-check: $outcome: ./scripts/test.sh at $revision ($commit)"
echo "fresh-machine-check: test command $(elapsed $((finished - tested))), whole check $(elapsed $((finished - started)))"
exit "$status"
