#!/usr/bin/env bash
# Checks the installation of kalvo as a user gets it:
#  1. the desktop entry passes desktop-file-validate;
#  2. `cmake --install` into a temporary prefix, and the installed programs
#     started there from another folder (kalvo-data loads the sample course,
#     kalvo runs for a moment on Qt's offscreen platform);
#  3. `cpack -G DEB` builds kalvo_*.deb, `apt-get install ./kalvo_*.deb`
#     installs it, the installed programs are started the same way, and
#     `apt-get purge` removes it, leaving none of its files behind.
# Step 3 needs root (or sudo); without it the step is skipped with a note.
# Usage: package-test.sh [BUILD_DIR]   (default: build/ of the checkout)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package-test: $*" >&2; exit 1; }

cmake --build "$build" --target kalvo kalvo-data >/dev/null

echo "-- desktop entry"
desktop-file-validate "$root/packaging/kalvo.desktop" || fail "the desktop entry is not valid"

# try_installed BINDIR SHAREDIR: starts the installed programs in a new,
# empty folder with their own configuration directory.
try_installed() {
  local bin=$1 share=$2 data
  data=$(mktemp -d "$work/data.XXXX")
  [ -x "$bin/kalvo" ] && [ -x "$bin/kalvo-data" ] || fail "kalvo or kalvo-data missing in $bin"
  [ -f "$share/applications/kalvo.desktop" ] || fail "no desktop entry in $share/applications"
  desktop-file-validate "$share/applications/kalvo.desktop" || fail "installed desktop entry is not valid"
  ls "$share"/icons/hicolor/*/apps/kalvo.png >/dev/null 2>&1 || fail "no icon installed"
  local course="$share/kalvo/course"
  (
    cd "$data"
    for bank in probel verno otvet; do
      if [ -f "$course/$bank.gift" ]; then
        "$bin/kalvo-data" import "$bank" "$course/$bank.gift" || fail "import of $course/$bank.gift failed"
      fi
    done
    "$bin/kalvo-data" check >/dev/null || { "$bin/kalvo-data" check; fail "check failed after import"; }
    # The program: it must still be running after two seconds (no crash at
    # start-up in a folder other than the build's), then it is stopped.
    rc=0
    XDG_CONFIG_HOME="$data/config" QT_QPA_PLATFORM=offscreen timeout 2 "$bin/kalvo" || rc=$?
    [ $rc -eq 124 ] || fail "the installed kalvo ended by itself (status $rc) instead of running"
  )
  echo "   started $bin/kalvo and $bin/kalvo-data in $data"
}

echo "-- cmake --install into a temporary prefix"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
try_installed "$work/prefix/bin" "$work/prefix/share"

echo "-- Debian package"
rm -f "$build"/kalvo_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/kalvo_*.deb)
grep -q libqt6widgets6 <<<"$(dpkg-deb -f "$deb" Depends)" || fail "the package declares no Qt dependency"
grep -q "usr/share/kalvo/course/" <<<"$(dpkg-deb -c "$deb")" || fail "the package holds no sample course"
echo "   built $(basename "$deb") ($(stat -c %s "$deb") bytes)"

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then sudo_cmd=(sudo -n); else
    echo "   install and removal skipped: needs root or sudo"; exit 0
  fi
fi
apt=("${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -qq)
# Several checkouts on one machine may run this at once: one at a time.
exec 9>/tmp/kalvo-package-test.lock
flock 9
cp "$deb" "$work/"
(cd "$work" && "${apt[@]}" install ./"$(basename "$deb")" >/dev/null) || fail "apt-get install of the package failed"
dpkg-query -W -f='${Status}' kalvo | grep -q "install ok installed" || fail "the package is not installed"
try_installed /usr/bin /usr/share
"${apt[@]}" purge kalvo >/dev/null || fail "apt-get purge kalvo failed"
if dpkg-query -W -f='${Status}' kalvo 2>/dev/null | grep -q "installed"; then fail "kalvo is still installed"; fi
for f in /usr/bin/kalvo /usr/bin/kalvo-data /usr/share/applications/kalvo.desktop /usr/share/kalvo; do
  [ ! -e "$f" ] || fail "$f is left after removal"
done
echo "   installed with apt-get, started, and removed cleanly"
