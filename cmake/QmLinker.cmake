# The linker and the code layout of GCC builds.
#
# lld, where it is installed (scripts/install-deps.sh installs it), links the desktop library in a
# fraction of the default linker's time, and it places functions in the order a file names: with
# every function in a section of its own, the library's start-up code can sit together (see
# src/bin/CMakeLists.txt). Clang builds (the fuzz targets) keep their own linker.
set(QM_LINKER_ORDERS_SYMBOLS OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  find_program(QM_LLD ld.lld)
  if(QM_LLD)
    add_link_options(-fuse-ld=lld)
    add_compile_options(-ffunction-sections)
    set(QM_LINKER_ORDERS_SYMBOLS ON)
  else()
    message(STATUS "ld.lld not found: linking with the default linker, start-up code not grouped")
  endif()
endif()
