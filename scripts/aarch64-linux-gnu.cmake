# Cross-building for arm64 on a Debian x86-64 machine, with Debian's cross
# compiler (g++-aarch64-linux-gnu) and the :arm64 libraries that multiarch
# puts beside the machine's own in /usr/lib/aarch64-linux-gnu. Built
# binaries run through qemu's user mode, which ctest and the tests' discovery
# then use by themselves. scripts/test-arm64 uses this file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Libraries and CMake packages from the multiarch folders of arm64 alone;
# headers are shared between architectures in /usr/include.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# pkg-config reads arm64's .pc files only (Debian 12 has no cross wrapper
# for it without the arm64 pkgconf, which would replace the machine's).
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
# The binaries run with the arm64 loader and C library that libc6:arm64
# puts in /lib (pulled in by the :arm64 -dev packages), as every other arm64
# library they load comes from there. Not with `-L /usr/aarch64-linux-gnu`:
# that root holds the cross toolchain's own build of the C library, a
# different Debian revision, and its loader with libc6:arm64's libc.so.6
# hangs in the first pthread_create. QEMU_PAGESIZE, where set, gives the
# guest its page size.
find_program(VELMORA_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${VELMORA_QEMU_AARCH64}")
