# Firmware code is freestanding C++: no exceptions, no RTTI, no thread-safe
# statics (there is one thread), no library beyond what a freestanding build
# provides. check_firmware_imports.sh enforces the last rule on the objects.
# A warning in firmware code fails the build.
function(pei_firmware_target target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>
    -ffreestanding -fno-common -Werror)
endfunction()

# The firmware: one library fed by every firmware folder, with the side of
# the primitives' seam that fits the build (platform/host/ for the board,
# platform/ia32/ for a real machine) and liblzma. Which folder may include
# which is checked by the test firmware.include_layers.
function(pei_add_firmware_library seam lzma)
  add_library(firmware STATIC)
  target_include_directories(firmware PUBLIC ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR})
  pei_firmware_target(firmware)
  set(PEI_PLATFORM_SEAM ${seam})
  foreach(dir ${PEI_FIRMWARE_DIRS})
    add_subdirectory(${CMAKE_SOURCE_DIR}/${dir} ${CMAKE_BINARY_DIR}/${dir})
  endforeach()
  target_link_libraries(firmware PUBLIC ${lzma})
endfunction()

# Adds every source of the calling folder (and of its subfolder for the
# build's side of the seam) to the firmware.
function(pei_firmware_sources)
  file(GLOB _srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.S
       ${CMAKE_CURRENT_SOURCE_DIR}/${PEI_PLATFORM_SEAM}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${PEI_PLATFORM_SEAM}/*.S)
  target_sources(firmware PRIVATE ${_srcs})
endfunction()
