#!/usr/bin/env bash
# Builds the converter as WebAssembly, the JavaScript package and the web
# page, then serves the page on http://127.0.0.1:8080 with the headers that
# make it cross-origin isolated and a Content-Security-Policy that allows
# only its own origin.
#   bash scripts/web.sh [--port N] [--no-isolation]   build and serve
#   bash scripts/web.sh --build                        build only
#   bash scripts/web.sh --test                         build, then the Node tests and npm pack
#   bash scripts/web.sh --browser-test [--screenshot F] build, then the page in headless Chromium
#   bash scripts/web.sh --bench                        the page's time against the native tool's
# Installs what it needs from Debian (emscripten) and builds zlib, libdeflate
# and Zopfli from their Debian source packages, fetched with apt-get source
# through a private list of sources in build-web/apt, a copy of the system's
# with deb-src entries (the system's own lists stay as they are).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build-web"
port=8080 mode=serve serve_options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --port) port="$2"; shift 2 ;;
    --port=*) port="${1#--port=}"; shift ;;
    --no-isolation) serve_options+=(--no-isolation); shift ;;
    --build) mode=build; shift ;;
    --test) mode=test; shift ;;
    --browser-test) mode=browser; shift ;;
    --bench) mode=bench; shift ;;
    --screenshot) export VIRELOOP_SCREENSHOT="$(realpath -m "$2")"; shift 2 ;;
    *) echo "usage: scripts/web.sh [--port N] [--no-isolation] | --build | --test | --browser-test [--screenshot FILE] | --bench" >&2; exit 2 ;;
  esac
done
jobs="$(nproc 2>/dev/null || echo 2)"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

missing=()
for p in emscripten node-acorn dpkg-dev cmake ninja-build; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# Debian's emscripten runs its tools with the system's node, which finds
# Debian's node modules (acorn) only here.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

# The libraries' source packages, once. The private sources are the
# system's Debian entries as deb-src, less the security suite, whose
# sources are not served here; the upstream versions must be those the
# native build links, on which the output's bytes depend.
sources="$build/sources"
if [ ! -f "$sources/.complete" ]; then
  apt_dir="$build/apt"
  rm -rf "$apt_dir" "$sources"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d" "$sources"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v RS= -v ORS='\n\n' '/Types:.*deb/ && !/-security/' "$f" | sed 's/^Types:.*/Types: deb-src/'
  done > "$apt_dir/sources.list.d/debian.sources"
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | grep -v -- '-security' | sed 's/^deb /deb-src /' || true
  fi > "$apt_dir/sources.list"
  apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
               -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
               -o "APT::Sandbox::User=$(id -un)" -o "Debug::NoLocking=1")
  apt-get "${apt_options[@]}" update -qq
  (cd "$sources" && apt-get "${apt_options[@]}" source -qq zlib libdeflate zopfli >/dev/null)
  upstream() { dpkg-query -W -f='${Version}' "$1" | sed 's/^[0-9]*://; s/-[^-]*$//'; }
  for pair in zlib1g:zlib libdeflate0:libdeflate libzopfli1:zopfli; do
    binary="${pair%%:*}" source="${pair#*:}"
    if dpkg-query -W "$binary" >/dev/null 2>&1 && [ ! -d "$sources/$source-$(upstream "$binary")" ]; then
      echo "scripts/web.sh: the source of $source is not the version $(upstream "$binary") the native build links" >&2
      exit 1
    fi
  done
  touch "$sources/.complete"
fi
dir_of() { find "$sources" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n 1; }

# Two builds: one thread (the package's, and the page's when it is not
# cross-origin isolated) and threads (the page's when it is).
wasm="$build/wasm-1" wasm_threads="$build/wasm-threads"
for variant in "$wasm:OFF" "$wasm_threads:ON"; do
  folder="${variant%:*}"
  if [ ! -f "$folder/build.ninja" ]; then
    emcmake cmake -S "$here" -B "$folder" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release -DVIRELOOP_BUILD_WEB=ON \
      -DVIRELOOP_WEB_THREADS="${variant##*:}" -DVIRELOOP_WEB_ZLIB="$(dir_of zlib)" \
      -DVIRELOOP_WEB_LIBDEFLATE="$(dir_of libdeflate)" -DVIRELOOP_WEB_ZOPFLI="$(dir_of zopfli)" >/dev/null
  fi
  cmake --build "$folder" -j "$jobs"
done

# The package: its sources beside the module; the page: its files with the
# package in vireloop/.
package="$build/package" site="$build/site"
rm -rf "$package" "$site"
mkdir -p "$package" "$site/vireloop"
cp "$here"/web/package/* "$wasm"/wasm/vireloop-core.mjs "$wasm"/wasm/vireloop-core.wasm "$package/"
cp -r "$here"/web/page/. "$site/"
cp "$here"/res/icons/vireloop-32.png "$site/icon.png"
cp "$package"/index.mjs "$package"/vireloop-core.mjs "$package"/vireloop-core.wasm "$site/vireloop/"
mkdir -p "$site/vireloop-threads"
cp "$package"/index.mjs "$wasm_threads"/wasm/vireloop-core.* "$site/vireloop-threads/"
for folder in "$site/vireloop" "$site/vireloop-threads"; do
  files=("$folder"/*)
  echo "$(basename "$folder"): wasm and JavaScript $(cat "${files[@]}" | wc -c) bytes, $(cat "${files[@]}" | gzip -9 | wc -c) gzipped"
done

# The tests compare with the native command-line tool of build/.
native_tools() {
  bash "$here/scripts/setup.sh" "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIRELOOP_WERROR=ON
  cmake --build "$here/build" -j "$jobs" --target vireloop-cli write_animation_kinds
  export VIRELOOP_CLI="$here/build/src/cli/vireloop-cli" VIRELOOP_SAMPLE="$here/samples/sample.gif" \
         VIRELOOP_WRITE_ANIMATION_KINDS="$here/build/tests/support/write_animation_kinds"
}
case "$mode" in
  build) ;;
  test)
    native_tools
    VIRELOOP_WEB_PACKAGE="$package" node --test "$here/web/tests/package.test.mjs"
    (cd "$build" && npm pack --silent "$package" >/dev/null && ls "$build"/vireloop-*.tgz)
    ;;
  browser|bench)
    native_tools
    for p in chromium; do
      dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$p" >/dev/null
    done
    # Playwright's library only, at the version of the lock file; the
    # browser is Debian's.
    (cd "$here/web/tests" && npm ci --no-audit --no-fund --silent)
    export VIRELOOP_WEB_SITE="$site" VIRELOOP_CHROMIUM=/usr/bin/chromium
    if [ "$mode" = bench ]; then
      node "$here/web/tests/page.bench.mjs"
    else
      node --test "$here/web/tests/page.browser.mjs"
    fi
    ;;
  serve) exec python3 "$here/web/serve.py" --port "$port" "${serve_options[@]}" "$site" ;;
esac
