# Cross-building with a Debian cross compiler (g++-TRIPLE) for the processor
# named by velmarit_cross_triple.  The target's libraries live under
# /usr/TRIPLE; qemu-user runs the tests, and the programs they start, with
# that directory as the root of the target's dynamic loader and libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${velmarit_cross_processor})
set(CMAKE_C_COMPILER ${velmarit_cross_triple}-gcc)
set(CMAKE_CXX_COMPILER ${velmarit_cross_triple}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${velmarit_cross_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# By its full name: some tests run the programs with an empty PATH.
find_program(velmarit_qemu qemu-${velmarit_cross_processor} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${velmarit_qemu} -L /usr/${velmarit_cross_triple})
