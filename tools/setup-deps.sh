#!/bin/bash
# Installs the Debian packages that the given make targets need and the
# machine lacks, from the list in tools/packages.txt.
#
#   tools/setup-deps.sh TARGET...        (make calls it before it builds)
#
# Nothing missing: silent, exit 0. Missing: one line naming them, then
# apt-get as root, or through sudo when the user is not root. Where neither
# is possible (or the install fails) it prints the one apt-get line to run
# and exits 2, so that no build starts without them. On a machine without
# dpkg-query it says so and leaves the packages to the user.
set -euo pipefail

list=${0%/*}/packages.txt
[ $# -gt 0 ] || { echo "usage: $0 TARGET..." >&2; exit 2; }

# The packages whose targets hold one of the arguments, in list order.
wanted=()
known=" "
while read -r pkg targets _; do
  case $pkg in '' | '#'*) continue ;; esac
  known+="${targets//,/ } "
  for target in "$@"; do
    case ",$targets," in *",$target,"*) wanted+=("$pkg"); break ;; esac
  done
done <"$list"
for target in "$@"; do
  case $known in *" $target "*) ;; *) echo "setup: no target '$target' in $list" >&2; exit 2 ;; esac
done

if ! command -v dpkg-query >/dev/null; then
  echo "setup: no dpkg-query, so the packages are not checked; $list lists what the build needs" >&2
  exit 0
fi

# dpkg-query names every package it knows with its state ("installed",
# "config-files", "not-installed", ...) and is silent about unknown ones.
installed=" "
while read -r pkg state; do
  if [ "$state" = installed ]; then installed+="$pkg "; fi
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${wanted[@]}" 2>/dev/null || true)
missing=()
for pkg in "${wanted[@]}"; do
  case $installed in *" $pkg "*) ;; *) missing+=("$pkg") ;; esac
done
[ ${#missing[@]} -eq 0 ] && exit 0

# cannot WHY: the line to run instead, and no build.
cannot() {
  echo "setup: $1; run as root: apt-get install ${missing[*]}" >&2
  exit 2
}

if [ "$(id -u)" -eq 0 ]; then
  as=()
elif command -v sudo >/dev/null; then
  as=(sudo)
else
  cannot "this user can install nothing (not root, no sudo)"
fi
echo "setup: installing ${missing[*]} (apt-get${as:+ through sudo})" >&2
export DEBIAN_FRONTEND=noninteractive
# Fresh package lists first: a new machine may have none. A failure here
# shows in the install that follows.
"${as[@]}" apt-get update -qq || true
"${as[@]}" apt-get install -y -qq "${missing[@]}" || cannot "apt-get could not install them"
