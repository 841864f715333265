#!/usr/bin/env bash
# Cross-builds, for the Windows build, the third-party libraries the library, the runtime and the
# tests link directly, from Debian's own source packages (zlib comes from Debian's MinGW package,
# GoogleTest from the sources its package ships). They are built once into a cache folder outside
# the tree, keyed by this script and the Debian versions of the sources, and rebuilt only when one
# of those changes. Prints the folder (the toolchain file's VELK_MINGW_PREFIX) on standard output;
# progress goes to standard error.
# Environment: VELK_CACHE (default ~/.cache/velk), JOBS.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
triple=x86_64-w64-mingw32
jobs=${JOBS:-$(nproc)}
cache=${VELK_CACHE:-$HOME/.cache/velk}

# Source package, and the installed binary package that tells its Debian version.
sources=(
    "libogg libogg-dev"
    "libvorbis libvorbis-dev"
    "opus libopus-dev"
    "opusfile libopusfile-dev"
    "libtheora libtheora-dev"
    "libpng1.6 libpng-dev"
    "libjpeg-turbo libjpeg62-turbo-dev"
    "tiff libtiff-dev"
    "minizip libminizip-dev"
    "libsamplerate libsamplerate0-dev"
    "mpg123 libmpg123-dev"
    "libopusenc libopusenc-dev"
    "lame libmp3lame-dev"
    "bullet libbullet-dev"
)
# One question to dpkg for every version (a question each took seconds on a loaded machine, and a
# build with nothing to do asks them all).
bins=(googletest libz-mingw-w64-dev g++-mingw-w64-x86-64-posix)
for entry in "${sources[@]}"; do
    read -r src bin <<<"$entry"
    bins+=("$bin")
done
declare -A installed
while read -r bin ver; do
    installed[$bin]=$ver
done < <(dpkg-query -W -f='${Package} ${Version}\n' "${bins[@]}")
for bin in "${bins[@]}"; do
    if [ -z "${installed[$bin]:-}" ]; then
        echo "mingw-libs: the package $bin is not installed" >&2
        exit 1
    fi
done
versions=""
for entry in "${sources[@]}"; do
    read -r src bin <<<"$entry"
    versions+="$src=${installed[$bin]}"$'\n'
done
versions+="googletest=${installed[googletest]}"$'\n'
versions+="zlib-mingw=${installed[libz-mingw-w64-dev]}"$'\n'
versions+="gcc-mingw=${installed[g++-mingw-w64-x86-64-posix]}"$'\n'
# Raise when the way a library is built changes, so that every cache is made anew.
recipe=1
key=$( (echo "recipe=$recipe"; cat "$root/cmake/mingw-w64-x86_64.cmake"; echo "$versions") \
    | sha256sum | cut -c1-16)
prefix=$cache/mingw-$key
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi
# Two builds at once (two checkouts side by side) would write into the same folder: the later one
# waits for the first and then takes what it made.
mkdir -p "$cache"
exec 9>"$prefix.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

echo "mingw-libs: cross-building the Windows libraries into $prefix" >&2
work=$(mktemp -d "${TMPDIR:-/tmp}/velk-mingw-XXXXXX")
# Each library done is marked, so that an interrupted run goes on where it stopped.
mkdir -p "$prefix/lib/pkgconfig" "$prefix/include"
# The builds' own output goes to a log, shown when a step fails.
exec 3>&1 4>&2 1>"$work/build.log" 2>&1
log() { echo "mingw-libs: $*" >&4; }
trap 'rc=$?; if [ $rc -ne 0 ]; then tail -40 "$work/build.log" >&4; log "failed; see above"; fi; rm -rf "$work"' EXIT

# Debian's source packages through a private deb-src list, so the machine's own apt setup is left
# as it is.
apt_dir=$work/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
cat >"$apt_dir/sources.list" <<LIST
deb-src http://deb.debian.org/debian $codename main
deb-src http://deb.debian.org/debian $codename-updates main
deb-src http://deb.debian.org/debian-security $codename-security main
LIST
apt_opts=(-o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=/nonexistent
          -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" -o APT::Sandbox::User=root)
apt-get "${apt_opts[@]}" -q update

# Unpacks one source package at the installed version into $work/<src> and enters it.
fetch() {
    local src=$1 ver
    ver=$(grep "^$src=" <<<"$versions" | cut -d= -f2-)
    # The installed version first, then whichever versions the archive lists (a mirror may lack
    # one of them).
    local candidates
    candidates=$( (echo "$ver"; apt-cache "${apt_opts[@]}" showsrc "$src" \
        | sed -n 's/^Version: //p') | awk '!seen[$0]++')
    local got=0 v
    for v in $candidates; do
        rm -rf "$work/dl-$src"
        mkdir -p "$work/dl-$src"
        # apt checks every file it fetches against the signed index; a mirror that lacks a
        # file's detached upstream signature fails the fetch but leaves the sources complete.
        (cd "$work/dl-$src" && apt-get "${apt_opts[@]}" -q source --download-only \
            --only-source "$src=$v") || true
        if (cd "$work/dl-$src" && dpkg-source --no-check -x ./*.dsc); then
            got=1
            break
        fi
    done
    [ $got = 1 ] || { log "no source package of $src could be fetched"; return 1; }
    local dir
    dir=$(find "$work/dl-$src" -mindepth 1 -maxdepth 1 -type d | head -1)
    cd "$dir"
    # Old release tarballs may not know the MinGW-w64 triple: Debian's current ones do.
    for f in $(find . -name config.sub -o -name config.guess); do
        cp "/usr/share/misc/$(basename "$f")" "$f" 2>/dev/null || true
    done
}

export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=
export CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" CFLAGS="-O2 -g0"
export CC=$triple-gcc-posix CXX=$triple-g++-posix AR=$triple-ar RANLIB=$triple-ranlib \
    STRIP=$triple-strip
configure_static() {
    # Some of Debian's source packages carry no generated configure.
    [ -x configure ] || autoreconf -fi
    ./configure --host=$triple --prefix="$prefix" --disable-shared --enable-static "$@"
    make -j"$jobs"
    make install
}
cmake_static() {
    cmake -S . -B _build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
        -DVELK_MINGW_PREFIX="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_SHARED_LIBS=OFF "$@"
    cmake --build _build -j"$jobs"
    cmake --install _build
}

# zlib is Debian's MinGW build; its pkg-config file points at the cross sysroot.
cat >"$prefix/lib/pkgconfig/zlib.pc" <<PC
prefix=/usr/$triple
Name: zlib
Description: zlib compression library
Version: 1.2.13
Libs: -L\${prefix}/lib -lz
Cflags: -I\${prefix}/include
PC

build_libogg() { fetch libogg; configure_static; }
build_libvorbis() {
    fetch libvorbis
    configure_static --disable-docs --disable-examples --disable-oggtest
}
build_opus() { fetch opus; configure_static --disable-doc --disable-extra-programs; }
build_opusfile() { fetch opusfile; configure_static --disable-http --disable-examples --disable-doc; }
build_libtheora() {
    fetch libtheora
    ./configure --host=$triple --prefix="$prefix" --disable-shared --enable-static \
        --disable-examples --disable-spec --disable-oggtest --disable-vorbistest --disable-sdltest \
        --disable-asm
    # The library alone: the documentation's make rules need files the source package leaves out.
    make -C lib -j"$jobs"
    make -C lib install
    make -C include install
    make install-pkgconfigDATA
}
build_libpng() { fetch libpng1.6; configure_static; }
build_libjpeg() {
    fetch libjpeg-turbo
    cmake_static -DWITH_SIMD=OFF -DENABLE_SHARED=OFF -DWITH_TURBOJPEG=OFF
}
build_tiff() {
    fetch tiff
    # Debian's tiff source has no generated configure; its CMake build serves.
    cmake_static -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF \
        -Djbig=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Dlerc=OFF -Dlibdeflate=OFF -Dcxx=OFF \
        -Djpeg=ON -Dzlib=ON
}
build_minizip() {
    fetch minizip
    # Debian's minizip is zlib's contrib code: its three sources make the library.
    mkdir -p "$prefix/include/minizip"
    for c in ioapi unzip zip; do $CC -O2 -I/usr/$triple/include -c $c.c -o $c.o; done
    $AR rcs "$prefix/lib/libminizip.a" ioapi.o unzip.o zip.o
    cp ioapi.h unzip.h zip.h crypt.h "$prefix/include/minizip/"
    cat >"$prefix/lib/pkgconfig/minizip.pc" <<PC
prefix=$prefix
Name: minizip
Description: ZIP archives (zlib's minizip)
Version: 1.1
Requires: zlib
Libs: -L\${prefix}/lib -lminizip
Cflags: -I\${prefix}/include/minizip
PC
}
build_libsamplerate() {
    fetch libsamplerate
    cmake_static -DBUILD_TESTING=OFF -DLIBSAMPLERATE_EXAMPLES=OFF -DLIBSAMPLERATE_INSTALL=ON
}
build_mpg123() {
    fetch mpg123
    configure_static --with-cpu=generic --disable-components --enable-libmpg123 --disable-modules \
        --with-audio=dummy --with-default-audio=dummy
}
build_libopusenc() { fetch libopusenc; configure_static --disable-examples --disable-doc; }
build_lame() { fetch lame; configure_static --disable-frontend --disable-gtktest --disable-decoder; }
build_bullet() {
    fetch bullet
    # The collision and dynamics libraries and their maths, single precision as Debian's own
    # build, compiled directly: Bullet's own CMake build looks for OpenGL even with its demos off,
    # and its OpenGL search fails under a cross toolchain.
    local lib objs
    for lib in LinearMath BulletCollision BulletDynamics; do
        mkdir -p "_obj/$lib"
        find "src/$lib" -name '*.cpp' | sort | xargs -P "$jobs" -I{} sh -c \
            "$CXX -O2 -g0 -Isrc -c {} -o _obj/$lib/\$(echo {} | tr / _).o"
        objs=$(find "_obj/$lib" -name '*.o' | sort)
        # shellcheck disable=SC2086
        $AR rcs "$prefix/lib/lib$lib.a" $objs
    done
    mkdir -p "$prefix/include/bullet"
    (cd src && find LinearMath BulletCollision BulletDynamics -name '*.h' \
        -exec cp --parents {} "$prefix/include/bullet/" \; &&
        cp btBulletCollisionCommon.h btBulletDynamicsCommon.h "$prefix/include/bullet/")
    cat >"$prefix/lib/pkgconfig/bullet.pc" <<PC
prefix=$prefix
Name: bullet
Description: Bullet physics (collision and rigid-body dynamics)
Version: 3.24
Libs: -L\${prefix}/lib -lBulletDynamics -lBulletCollision -lLinearMath
Cflags: -I\${prefix}/include/bullet
PC
}
build_googletest() {
    cd /usr/src/googletest
    cmake -S . -B "$work/googletest" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DVELK_MINGW_PREFIX="$prefix" \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF
    cmake --build "$work/googletest" -j"$jobs"
    cmake --install "$work/googletest"
}
for lib in libogg libvorbis opus opusfile libtheora libpng libjpeg tiff minizip libsamplerate \
    mpg123 libopusenc lame bullet googletest; do
    [ -f "$prefix/.done-$lib" ] && continue
    log "$lib"
    (build_$lib)
    touch "$prefix/.done-$lib"
done

echo "$versions" >"$prefix/.versions"
touch "$prefix/.complete"
log done
echo "$prefix" >&3
