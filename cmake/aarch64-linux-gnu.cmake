# Cross build for 64-bit Arm Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu), its C library in /usr/aarch64-linux-gnu, and
# qemu-user to run what is built: CTest runs the test binaries through
# qemu-aarch64, and the tests run the built commands through it as well.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(VERIDER_TARGET_ROOT /usr/aarch64-linux-gnu)
# A dynamically linked program runs through the target's dynamic loader,
# named, with the target's libraries, a static one as it is (qemu-run).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/qemu-run qemu-aarch64
    ${VERIDER_TARGET_ROOT}/lib/ld-linux-aarch64.so.1 ${VERIDER_TARGET_ROOT}/lib)
set(CMAKE_FIND_ROOT_PATH ${VERIDER_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
