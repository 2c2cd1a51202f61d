# IBM Z, big-endian; long double is IEEE quad precision there.
set(velmarit_cross_triple s390x-linux-gnu)
set(velmarit_cross_processor s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
