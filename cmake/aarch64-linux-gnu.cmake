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
# -L /: the emulated loader takes its libraries from the arm64 multiarch
# folders and ignores the host's /etc/ld.so.cache, which with libc6:arm64
# installed would pair the loader with the other glibc (threads then spin at
# their first pthread_create).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64;-L;/)
