#!/usr/bin/env bash
# Builds the libraries the Windows program needs, with Debian's MinGW-w64 compilers, from
# Debian's own sources of the versions the Linux build uses: Qt (Core, Gui, Widgets, Test and
# the windows platform plugin only), OpenSSL, libcurl over OpenSSL (the same TLS library as on
# Linux; the Windows root store is trusted through CURLSSLOPT_NATIVE_CA), libsodium, libzstd and
# GoogleTest. The results go to a folder of the cache keyed by those
# versions and by this recipe's revision, so a later run (another clone, CI on the same
# machine) reuses them. Prints that folder on its last line.
#
#   bash scripts/windows-deps.sh          # builds what is missing, prints the prefix
#
# ATUALIZAR_WINDOWS_CACHE: the cache folder (default /var/cache/atualizar-tessavin/windows).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=${JOBS:-$(nproc)}
CACHE=${ATUALIZAR_WINDOWS_CACHE:-/var/cache/atualizar-tessavin/windows}
# Raise when a change below changes what is built.
RECIPE=4

bash scripts/install-deps.sh >&2

source_version() { dpkg-query -W -f='${source:Version}' "$1"; }
QT_V=$(source_version qt6-base-dev)
CURL_V=$(source_version libcurl4-openssl-dev)
SODIUM_V=$(source_version libsodium-dev)
GTEST_V=$(source_version googletest)
ZSTD_V=$(source_version libzstd-dev)
OPENSSL_V=$(source_version libssl-dev)
KEY="qt6-base_${QT_V}-openssl_${OPENSSL_V}-curl_${CURL_V}-libsodium_${SODIUM_V}-zstd_${ZSTD_V}-googletest_${GTEST_V}-r${RECIPE}"
KEY=${KEY//[^A-Za-z0-9._+-]/_}
PREFIX="$CACHE/$KEY"
# One build of a prefix at a time: a second run (a test run's background build beside a
# Windows build started by hand) waits for the first and then finds the prefix complete.
mkdir -p "$CACHE"
exec 9>"$CACHE/.lock-$KEY"
flock 9
if [ -f "$PREFIX/.complete" ]; then
  echo "$PREFIX"
  exit 0
fi

WORK="$CACHE/work-$KEY"
mkdir -p "$WORK/src" "$PREFIX"
log() { echo "windows-deps: [$((SECONDS / 60)) min] $*" >&2; }
TOOLCHAIN="$ROOT/cmake/mingw-w64.cmake"
export ATUALIZAR_WINDOWS_PREFIX="$PREFIX"
HOST=x86_64-w64-mingw32

# The exact sources: the deb-src entry names the same mirror as the machine's deb entries.
fetch_source() { # package version [series] -> unpacked folder
  # series: the upstream versions that may stand in for a revision the mirror no longer
  # serves (default: the same upstream version; the newest of them is taken).
  local pkg=$1 version=$2 series=${3:-${2%-*}} dir="$WORK/src/$1"
  if [ ! -f "$dir/.unpacked" ]; then
    if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
      sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
        > /etc/apt/sources.list.d/atualizar-deb-src.sources
      apt-get update -q >&2
    fi
    rm -rf "$dir" "$WORK/src/dl-$pkg"
    mkdir -p "$WORK/src/dl-$pkg"
    chown _apt "$WORK/src/dl-$pkg" 2>/dev/null || true
    # The exact version; when the mirror no longer serves its files (a security update's pool
    # can be gone), another Debian revision of the same upstream version (or of its series).
    local candidate fetched=""
    for candidate in "$version" $(apt-cache showsrc "$pkg" 2>/dev/null | sed -n 's/^Version: //p' | sort -rV); do
      case "${candidate%-*}" in
      "$series"*) ;;
      *) continue ;;
      esac
      if (cd "$WORK/src/dl-$pkg" && apt-get source -q --download-only "$pkg=$candidate" >&2); then
        fetched=$candidate
        break
      fi
      rm -f "$WORK/src/dl-$pkg"/*
    done
    if [ -z "$fetched" ]; then
      echo "windows-deps: no source of $pkg $version (or another revision of $series) could be fetched" >&2
      return 1
    fi
    [ "$fetched" = "$version" ] || log "$pkg: the mirror has no files of $version; built from $fetched"
    dpkg-source --no-check -x "$WORK/src/dl-$pkg"/*.dsc "$dir" >&2 || return 1
    touch "$dir/.unpacked"
  fi
  echo "$dir"
}

cmake_build() { # source build-folder extra-args...
  local src=$1 build=$2
  shift 2
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" "$@" >&2
  cmake --build "$build" -j "$JOBS" >&2
  cmake --install "$build" >&2
}

if [ ! -f "$PREFIX/.sodium" ]; then
  log "libsodium $SODIUM_V"
  src=$(fetch_source libsodium "$SODIUM_V")
  (cd "$src" && { [ -x configure ] || ./autogen.sh -s >&2; } && ./configure -q --host=$HOST --prefix="$PREFIX" --disable-shared --enable-static \
      CC=$HOST-gcc-posix CFLAGS="-O2" >&2 && make -s -j "$JOBS" >&2 && make -s install >&2 && make -s distclean >&2)
  touch "$PREFIX/.sodium"
fi

if [ ! -f "$PREFIX/.zstd" ]; then
  log "libzstd $ZSTD_V"
  src=$(fetch_source libzstd "$ZSTD_V")
  cmake_build "$src/build/cmake" "$WORK/build-zstd" -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF \
    -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON -DZSTD_MULTITHREAD_SUPPORT=ON -DZSTD_LEGACY_SUPPORT=OFF
  touch "$PREFIX/.zstd"
fi

if [ ! -f "$PREFIX/.openssl" ]; then
  log "openssl $OPENSSL_V"
  # A machine's libssl-dev may be a security revision whose source the mirror has replaced: then
  # the newest source of the same 3.x series (its security fixes included).
  src=$(fetch_source openssl "$OPENSSL_V" "$(echo "$OPENSSL_V" | cut -d. -f1-2).")
  # Shared, so libcrypto-3-x64.dll and libssl-3-x64.dll go beside the program; no tests, no
  # manual pages (install_sw).
  (cd "$src" && ./Configure mingw64 --cross-compile-prefix=$HOST- --prefix="$PREFIX" --libdir=lib \
      shared no-tests CC=gcc-posix CXX=g++-posix >&2 && make -s -j "$JOBS" >&2 && make -s install_sw >&2 \
      && make -s distclean >&2)
  touch "$PREFIX/.openssl"
fi

if [ ! -f "$PREFIX/.curl" ]; then
  log "curl $CURL_V (OpenSSL)"
  src=$(fetch_source curl "$CURL_V")
  cmake_build "$src" "$WORK/build-curl" -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DCURL_USE_SCHANNEL=OFF -DCURL_USE_OPENSSL=ON -DOPENSSL_ROOT_DIR="$PREFIX" -DOPENSSL_USE_STATIC_LIBS=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DCURL_DISABLE_TELNET=ON -DCURL_DISABLE_DICT=ON \
    -DCURL_DISABLE_TFTP=ON -DCURL_DISABLE_GOPHER=ON -DCURL_DISABLE_POP3=ON -DCURL_DISABLE_IMAP=ON \
    -DCURL_DISABLE_SMTP=ON -DCURL_DISABLE_RTSP=ON -DCURL_DISABLE_MQTT=ON -DCURL_DISABLE_SMB=ON \
    -DENABLE_MANUAL=OFF
  touch "$PREFIX/.curl"
fi

if [ ! -f "$PREFIX/.googletest" ]; then
  log "googletest $GTEST_V"
  cmake_build /usr/src/googletest "$WORK/build-googletest" -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF
  touch "$PREFIX/.googletest"
fi

# Header-only or header-side pieces come from the build machine's own packages (the same
# versions): nlohmann-json, and the Firebird client's headers (the library is loaded at run time).
if [ ! -f "$PREFIX/.headers" ]; then
  mkdir -p "$PREFIX/include" "$PREFIX/share/cmake"
  cp -r /usr/include/nlohmann "$PREFIX/include/"
  cp -r /usr/share/cmake/nlohmann_json "$PREFIX/share/cmake/"
  cp /usr/include/ibase.h /usr/include/iberror.h "$PREFIX/include/" 2>/dev/null || cp /usr/include/ibase.h "$PREFIX/include/"
  cp -r /usr/include/firebird "$PREFIX/include/"
  touch "$PREFIX/.headers"
fi

if [ ! -f "$PREFIX/.qt" ]; then
  log "qt6-base $QT_V: Core, Gui, Widgets, Test, the windows platform (the longest step)"
  src=$(fetch_source qt6-base "$QT_V")
  # Debian's source leaves out src/3rdparty/wintab (Wacom's tablet API header is not free):
  # the windows platform plugin is built without tablet (pen) events, which the program does
  # not use. Only the plugin changes; Qt's own features stay as they are.
  plugin="$src/src/plugins/platforms/windows"
  if [ ! -f "$src/src/3rdparty/wintab/wintab.h" ] && grep -q 'QT_CONFIG(tabletevent)' "$plugin/qwindowscontext.cpp"; then
    sed -i 's/QT_CONFIG(tabletevent)/0/' "$plugin"/*.cpp "$plugin"/*.h
    sed -i 's/CONDITION QT_FEATURE_tabletevent/CONDITION FALSE/' "$plugin/CMakeLists.txt"
  fi
  # Without OpenGL, Qt 6.4 still marks "dynamicgl" on for Windows, and the plugin then asks
  # for OpenGL's classes: dynamic GL only where there is GL.
  sed -i 's/^#if QT_CONFIG(dynamicgl)$/#if QT_CONFIG(opengl) \&\& QT_CONFIG(dynamicgl)/' "$plugin/qwindowswindow.cpp"
  # Likewise Gui builds the DirectWrite font database only with Direct2D (left out here), while
  # the plugin offers it whenever DirectWrite 3 is there: the plugin keeps its default, GDI's.
  sed -i 's/^#if QT_CONFIG(directwrite3)$/#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d)/' \
    "$plugin/qwindowsintegration.cpp"
  # Qt's resources stay uncompressed by zstd (the libzstd of this prefix is for the program),
  # as Qt was built before the program needed it.
  # What the program does not use is left out: other modules, other back ends, and the widgets,
  # dialogs and document formats no window of ours shows. That keeps the first build (the
  # longest step of a fresh machine's test run) short.
  off=(sql network dbus opengl printsupport concurrent xml vulkan direct2d icu freetype fontconfig
    gif sessionmanager androiddeployqt macdeployqt windeployqt
    graphicsview graphicseffect mdiarea dockwidget calendarwidget datetimeedit dial lcdnumber
    fontcombobox keysequenceedit splashscreen commandlinkbutton toolbox textbrowser syntaxhighlighter
    treewidget tablewidget columnview datawidgetmapper undoview wizard colordialog fontdialog
    filedialog fscompleter errormessage
    pdf textmarkdownreader textmarkdownwriter textodfwriter movie systemtrayicon tuiotouch
    undocommand undostack undogroup imageformat_ppm imageformat_xbm filesystemmodel
    sharedmemory systemsemaphore jalalicalendar islamiccivilcalendar hijricalendar
    transposeproxymodel concatenatetablesproxymodel)
  # ... and what it does use must still be there once the features that depend on others settle.
  needed=(widgets style_stylesheet cssparser listwidget combobox messagebox inputdialog
    dialogbuttonbox lineedit label pushbutton jpeg png accessibility harfbuzz process library)
  flags=()
  for f in "${off[@]}"; do flags+=("-DFEATURE_$f=OFF"); done
  for f in "${needed[@]}"; do flags+=("-DFEATURE_$f=ON"); done
  cmake_build "$src" "$WORK/build-qt" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
    -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_doubleconversion=OFF -DINPUT_openssl=no \
    -DFEATURE_zstd=OFF -DCMAKE_DISABLE_FIND_PACKAGE_WrapZSTD=ON \
    "${flags[@]}"
  touch "$PREFIX/.qt"
fi

touch "$PREFIX/.complete"
rm -rf "$WORK"
log "done: $PREFIX"
echo "$PREFIX"
