# Read by cpack before each package it builds.  A .deb names the libraries
# the programs need in its Depends, which dpkg-shlibdeps works out; without
# it CPack would write a package that depends on nothing, so cpack stops.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(SHLIBDEPS_EXECUTABLE dpkg-shlibdeps)
  find_program(FILE_EXECUTABLE file)
  set(missing_packages "")
  if(NOT SHLIBDEPS_EXECUTABLE)
    list(APPEND missing_packages dpkg-dev)
  endif()
  if(NOT FILE_EXECUTABLE)
    list(APPEND missing_packages file)
  endif()
  if(missing_packages)
    list(JOIN missing_packages " " missing_packages)
    message(FATAL_ERROR
      "The .deb needs dpkg-shlibdeps (package dpkg-dev) for its Depends and "
      "file to find the programs it packs; not built.  Install them with: "
      "apt-get install ${missing_packages}")
  endif()
endif()
