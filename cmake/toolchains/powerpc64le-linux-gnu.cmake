# 64-bit POWER, little-endian; long double is IBM's double-double there.
set(velmarit_cross_triple powerpc64le-linux-gnu)
set(velmarit_cross_processor ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
