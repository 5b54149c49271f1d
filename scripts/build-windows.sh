#!/usr/bin/env bash
# Cross-builds the Windows programs with MinGW-w64 and the prebuilt Qt for
# Windows, then makes the portable zip and the installer.
#
#   bash scripts/build-windows.sh
#
# Environment:
#   WINDOWS_BUILD_DIR  build folder (default: build-windows in the repository)
#   TOOLCHAINS_DIR     folder with qt6.4.2-mingw64.tar.xz and mingw-w64-x86_64.cmake
#                      (default: ../shared/toolchains beside the repository)
#   WINDOWS_TESTS      ON to build the test executables too (default: OFF)
#   WINDOWS_CMAKE_ARGS more CMake options, e.g. build settings
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd -P)"
cd "$repo"
build_dir="${WINDOWS_BUILD_DIR:-$repo/build-windows}"
toolchains="${TOOLCHAINS_DIR:-$repo/../shared/toolchains}"
# CMake reads "a/../b" lexically: a folder reached through a symbolic link
# would name the wrong place, so every path is resolved physically first.
if [ -d "$toolchains" ]; then toolchains="$(cd "$toolchains" && pwd -P)"; fi
qt_tarball="$toolchains/qt6.4.2-mingw64.tar.xz"
toolchain_file="$toolchains/mingw-w64-x86_64.cmake"
with_tests="${WINDOWS_TESTS:-OFF}"

for f in "$qt_tarball" "$toolchain_file"; do
  if [ ! -f "$f" ]; then
    echo "build-windows: $f not found (set TOOLCHAINS_DIR)" >&2
    exit 1
  fi
done

bash scripts/install-windows-deps.sh

mkdir -p "$build_dir"
build_dir="$(cd "$build_dir" && pwd -P)"

# The toolchain is unpacked into the build folder once per tarball.
qt_dir="$build_dir/toolchain/qt6.4.2-mingw64"
stamp="$build_dir/toolchain/.unpacked"
tarball_id="$(stat -c '%s %Y' "$qt_tarball")"
if [ ! -x "$qt_dir/bin/qt-cmake" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$tarball_id" ]; then
  rm -rf "$build_dir/toolchain"
  mkdir -p "$build_dir/toolchain"
  tar -xJf "$qt_tarball" -C "$build_dir/toolchain"
  echo "$tarball_id" > "$stamp"
fi

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi

"$qt_dir/bin/qt-cmake" -S "$repo" -B "$build_dir/cmake" -G Ninja \
  -DQT_CHAINLOAD_TOOLCHAIN_FILE="$toolchain_file" \
  -DCMAKE_BUILD_TYPE=Release \
  -DQUILLOMAT_BUILD_SERVICE=OFF \
  -DQUILLOMAT_WINDOWS_TESTS="$with_tests" \
  -DQUILLOMAT_WERROR=ON \
  "${launcher[@]}" ${WINDOWS_CMAKE_ARGS:-}

# The chainload toolchain names the MinGW compiler; anything else means the
# toolchain file was not read and the build would fail later on Windows headers.
# CMake records the compiler it found in CMakeFiles/<version>/CMakeCXXCompiler.cmake
# (the cache holds it only when it was given on the command line).
compiler="$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$build_dir"/cmake/CMakeFiles/*/CMakeCXXCompiler.cmake | head -1)"
case "$compiler" in
  *mingw32-g++*) ;;
  *)
    echo "build-windows: the configured C++ compiler is '$compiler', not MinGW-w64's x86_64-w64-mingw32-g++;" >&2
    echo "build-windows: check $toolchain_file (QT_CHAINLOAD_TOOLCHAIN_FILE) or remove $build_dir/cmake" >&2
    exit 1 ;;
esac

targets=(quillomat quillomat-submit tellwave-partner tellwave-sponsor)
if [ "$with_tests" = "ON" ]; then targets+=(windows-tests); fi
cmake --build "$build_dir/cmake" -j"${JOBS:-2}" --target "${targets[@]}"
cmake --build "$build_dir/cmake" --target windows-package
