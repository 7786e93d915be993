# SPDX-License-Identifier: MIT
# Cross-compiling for 64-bit Arm with Debian's cross toolchain against Debian's multiarch
# packages (qt6-base-dev:arm64 and the codecs' :arm64 packages, beside the native ones); Qt's
# host tools are the native ones. Programs run under qemu, with the arm64 libraries installed
# where the system keeps them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(QT_HOST_PATH /usr CACHE PATH "Where Qt's native host tools are")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
