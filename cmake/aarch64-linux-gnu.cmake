# Linux on 64-bit ARM, cross-built with Debian's g++-aarch64-linux-gnu against
# the arm64 -dev packages (multiarch), tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config must see the arm64 .pc files, not the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
# -L /: programs start with the loader of the multiarch glibc (libc6:arm64,
# which the -dev packages bring), the same build as the libraries it finds.
# With the cross sysroot as the prefix (-L /usr/aarch64-linux-gnu) its own
# loader, another glibc build, finds the multiarch libraries through
# /etc/ld.so.cache, and threads spin at their first pthread_create. The
# tests start the pixvane program through these same words.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64;-L;/)
