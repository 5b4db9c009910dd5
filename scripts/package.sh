#!/usr/bin/env bash
# Builds the Debian package from a Release build in build-package and checks
# it as a user would get it: its files and dependencies (dpkg-deb), lintian's
# verdict, then installed with apt-get, the installed programs and menu entry,
# and removed again so that the machine is left as it was.
# Warnings are errors in the test builds (scripts/test.sh), not here: a
# compiler may warn at -O3 about what it does not at -O2.
# Usage: scripts/package.sh [--no-install]   (installing needs root or sudo)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"
build="$here/build-package"
install=1
[ "${1:-}" = "--no-install" ] && install=0

VIRELOOP_EXTRA_PACKAGES="dpkg-dev desktop-file-utils file ${VIRELOOP_EXTRA_PACKAGES:-}" \
  bash "$here/scripts/setup.sh"
# The hardening flags of Debian's own packages (read when build-package is
# first configured).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CFLAGS CXXFLAGS LDFLAGS
bash "$here/scripts/setup.sh" "$build" -DCMAKE_BUILD_TYPE=Release \
     -DVIRELOOP_BUILD_TESTS=OFF -DVIRELOOP_BUILD_BENCH=OFF
cmake --build "$build" -j "$jobs"
rm -f "$build"/vireloop_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/vireloop_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "package.sh: expected one vireloop_*.deb, got: ${debs[*]}" >&2; exit 1; }
deb="${debs[0]}"
echo "package.sh: built $(basename "$deb")"

fail() { echo "package.sh: $*" >&2; exit 1; }

# Contents: the tools and what goes with them; nothing of the library.
contents="$(dpkg-deb -c "$deb" | awk '{print $6}')"
want=(./usr/bin/vireloop-cli ./usr/bin/vireloop
      ./usr/share/man/man1/vireloop-cli.1.gz ./usr/share/man/man1/vireloop.1.gz
      ./usr/share/bash-completion/completions/vireloop-cli
      ./usr/share/zsh/vendor-completions/_vireloop-cli
      ./usr/share/fish/vendor_completions.d/vireloop-cli.fish
      ./usr/share/applications/vireloop.desktop
      ./usr/share/icons/hicolor/scalable/apps/vireloop.svg
      ./usr/share/doc/vireloop/copyright)
for size in 16 32 48 64 128 256; do
  want+=("./usr/share/icons/hicolor/${size}x${size}/apps/vireloop.png")
done
for path in "${want[@]}"; do
  grep -qxF "$path" <<<"$contents" || fail "the package lacks $path"
done
if grep -E 'libvireloop|/include/|/cmake/' <<<"$contents"; then
  fail "the package holds the library's files (above)"
fi
echo "package.sh: $(grep -vc '/$' <<<"$contents") files, each one expected is there"

# Dependencies, as dpkg-shlibdeps found them.
depends="$(dpkg-deb -f "$deb" Depends)"
echo "package.sh: Depends: $depends"
depends_names="$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')"
for lib in libqt6widgets6 libqt6gui6 libqt6core6 zlib1g libzopfli1 libc6 libstdc++6; do
  grep -qxF "$lib" <<<"$depends_names" || fail "Depends does not name $lib"
done
for field in Package Version Section Maintainer Description; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "the control file has no $field"
done

# The packed programs are stripped.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
for program in vireloop-cli vireloop; do
  file -b "$work/root/usr/bin/$program" | grep -q ', stripped' || fail "$program is not stripped"
done

# A Release install is stripped also without --strip.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for program in vireloop-cli vireloop; do
  file -b "$work/prefix/bin/$program" | grep -q ', stripped' || fail "cmake --install left $program unstripped"
done

# lintian where it is installed, within two minutes; its errors are reported,
# not fatal: a package built by CPack is not one built from a Debian source.
if command -v lintian >/dev/null; then
  if timeout 120 lintian --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1; then
    echo "package.sh: lintian: no errors"
  else
    echo "package.sh: lintian (reported, not fatal):"
  fi
  sed 's/^/  /' "$work/lintian"
fi

[ "$install" -eq 1 ] || exit 0

# Installed as a user would install it, and removed afterwards.
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if dpkg-query -W -f='${Status}' vireloop 2>/dev/null | grep -q "install ok installed"; then
  fail "a vireloop package is installed already; remove it first (apt-get remove vireloop)"
fi
trap '$sudo apt-get remove -y -qq vireloop >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
cp "$deb" "$work/"
chmod -R a+rX "$work"
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
  -o DPkg::Lock::Timeout=120 "$work/$(basename "$deb")" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get install failed"; }

version="$(/usr/bin/vireloop-cli --version)"
echo "package.sh: installed: $version"
grep -qF "$(dpkg-deb -f "$deb" Version)" <<<"$version" || fail "the installed vireloop-cli prints another version"
/usr/bin/vireloop --version >/dev/null || fail "the installed vireloop does not start"
/usr/bin/vireloop-cli -q -o "$work/sample.png" "$here/samples/sample.gif" || fail "the installed vireloop-cli cannot convert"
desktop-file-validate /usr/share/applications/vireloop.desktop || fail "the installed menu entry is invalid"
if command -v man >/dev/null; then
  man -w vireloop-cli >/dev/null && man -w vireloop >/dev/null || fail "man does not find the installed pages"
fi
if [ -f /usr/share/bash-completion/bash_completion ]; then
  bash -c '. /usr/share/bash-completion/bash_completion; _completion_loader vireloop-cli; complete -p vireloop-cli' \
    2>/dev/null | grep -q _vireloop_cli || fail "bash-completion does not load the installed completion"
fi
echo "package.sh: the installed package works; removing it"
