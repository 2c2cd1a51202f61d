# 64-bit RISC-V, little-endian; long double is IEEE quad precision there.
set(velmarit_cross_triple riscv64-linux-gnu)
set(velmarit_cross_processor riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
