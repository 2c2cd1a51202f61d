# 64-bit ARM, little-endian; long double is IEEE quad precision there.
set(velmarit_cross_triple aarch64-linux-gnu)
set(velmarit_cross_processor aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
