# 32-bit ARM with hardware floating point, little-endian; long double is a
# plain double there.
set(velmarit_cross_triple arm-linux-gnueabihf)
set(velmarit_cross_processor arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
