# 32-bit x86, little-endian: size_t, long and the address space are 32-bit,
# and long double is the x87's extended format, as on x86-64.  Doubles are
# computed in SSE2 registers, rounded to 53 bits after every operation as
# on x86-64, instead of in the x87's wider registers.
set(velmarit_cross_triple i686-linux-gnu)
set(velmarit_cross_processor i686)
set(velmarit_cross_qemu qemu-i386)
set(velmarit_cross_native_loader ld-linux.so.2)
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
