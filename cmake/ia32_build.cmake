# The host build builds the ia32 build too (in <build>/ia32, as the ia32
# preset does in build/ia32), so that peisim and the tests find the PEI core
# image, SEC and the PE32 modules that the QEMU image is made of. It uses the
# host build's compiler family, so a tree built by clang boots a clang-built
# firmware on QEMU. Its own build runs every time and finds nothing to do
# when nothing changed.
include(ExternalProject)
set(PEI_IA32_BUILD_DIR ${CMAKE_BINARY_DIR}/ia32)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(PEI_IA32_COMPILER clang)
else()
  set(PEI_IA32_COMPILER gcc)
endif()
ExternalProject_Add(ia32_build
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${PEI_IA32_BUILD_DIR}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/toolchain-ia32.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo
             -DPEI_IA32_COMPILER=${PEI_IA32_COMPILER}
             -DPEI_DEFAULTS_TABLE_GEN=$<TARGET_FILE:defaults_table_gen>
  DEPENDS defaults_table_gen
  # Its jobs come on top of the outer build's, on a shared machine.
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --parallel 4
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON)
