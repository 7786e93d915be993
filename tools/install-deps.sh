#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages a build needs, only those that are missing.
# Usage: tools/install-deps.sh run|test|bench|screenshot|package
set -euo pipefail

build=(cmake g++ make pkg-config qt6-base-dev qt6-svg-dev libgl-dev fonts-ipafont-gothic
       qt6-translations-l10n libturbojpeg0-dev libjpeg62-turbo-dev libpng-dev liblcms2-dev
       libtiff-dev libdeflate-dev libwebp-dev libgif-dev libheif-dev libavif-dev libjxl-dev gettext)
package=(dpkg-dev file lintian)
# The whole program cross-built for 64-bit Arm: Debian's multiarch packages beside the native.
arm64=(qt6-base-dev:arm64 qt6-svg-dev:arm64 libgl-dev:arm64 libturbojpeg0-dev:arm64
       libjpeg62-turbo-dev:arm64 libpng-dev:arm64 liblcms2-dev:arm64 libtiff-dev:arm64 libdeflate-dev:arm64
       libwebp-dev:arm64 libgif-dev:arm64 libheif-dev:arm64 libavif-dev:arm64 libjxl-dev:arm64)
case "${1:-run}" in
  run) wanted=("${build[@]}") ;;
  test) wanted=("${build[@]}" "${package[@]}" googletest libgtest-dev xvfb xdotool x11-utils
                 clang libclang-rt-dev clang-format desktop-file-utils appstream groff-base
                 g++-aarch64-linux-gnu g++-s390x-linux-gnu qemu-user parallel libimage-exiftool-perl imagemagick libheif-examples libavif-bin libjxl-tools
                 libjpeg-turbo-progs webp giflib-tools gifsicle netpbm pngcheck strace
                 rsync openssh-client iproute2 "${arm64[@]}")
        # The tests of the many-machines recipes run sshd, and Slurm's and MUNGE's daemons, on
        # hosts of their own; on a machine of yours they are skipped rather than servers
        # installed unasked.
        [ "${CI:-}" = true ] && wanted+=(openssh-server slurmctld slurmd slurm-client munge) ;;
  package) wanted=("${build[@]}" "${package[@]}") ;;
  bench) wanted=("${build[@]}" libbenchmark-dev libhwy-dev libjpeg-turbo-progs libtiff-tools
                  gifsicle libjxl-tools hyperfine) ;;
  screenshot) wanted=("${build[@]}" xvfb xdotool x11-utils imagemagick) ;;
  *) echo "usage: $0 run|test|bench|screenshot|package" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
if printf '%s\n' "${missing[@]}" | grep -q ':arm64$' && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  "${sudo[@]}" dpkg --add-architecture arm64
fi
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
