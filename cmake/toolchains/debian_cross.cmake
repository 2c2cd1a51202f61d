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
# A processor whose programs this kernel runs itself (i386 on x86-64) needs
# no emulator, only the target's dynamic loader and libraries: the loader,
# run as a program, starts the program it is given with them.
# VELMARIT_CROSS_EMULATED runs them under qemu-user all the same, as on a
# kernel that cannot run them.
set(VELMARIT_CROSS_EMULATED OFF CACHE BOOL
    "Run the cross-built tests under qemu-user even where the kernel runs them")
if(velmarit_cross_native_loader AND NOT VELMARIT_CROSS_EMULATED)
  execute_process(
    COMMAND /usr/${velmarit_cross_triple}/lib/${velmarit_cross_native_loader}
            --version
    RESULT_VARIABLE velmarit_native_status OUTPUT_QUIET ERROR_QUIET)
  if(velmarit_native_status EQUAL 0)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        /usr/${velmarit_cross_triple}/lib/${velmarit_cross_native_loader}
        --library-path /usr/${velmarit_cross_triple}/lib)
    set(velmarit_cross_runs_natively ON)
    return()
  endif()
endif()
if(NOT velmarit_cross_qemu)
  set(velmarit_cross_qemu qemu-${velmarit_cross_processor})
endif()
# By its full name: some tests run the programs with an empty PATH.
find_program(velmarit_qemu ${velmarit_cross_qemu} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${velmarit_qemu} -L /usr/${velmarit_cross_triple})
# The host's multilib libraries of the same processor (/lib32 on x86-64)
# are in the host's loader cache, which the target's loader reads when the
# target's tree has none of its own: it would pair itself with the host's
# C library, another build whose shared tables it lays out otherwise
# (threads could not start: pthread_create walked a list that never ends).
# Started as a program under the emulator too, the loader searches the
# target's own libraries first, as it does natively.
if(velmarit_cross_native_loader)
  list(APPEND CMAKE_CROSSCOMPILING_EMULATOR
       /usr/${velmarit_cross_triple}/lib/${velmarit_cross_native_loader}
       --library-path /usr/${velmarit_cross_triple}/lib)
endif()
