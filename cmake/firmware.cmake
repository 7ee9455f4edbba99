# Firmware code is freestanding C++: no exceptions, no RTTI, no thread-safe
# statics (there is one thread), no library beyond what a freestanding build
# provides. check_firmware_imports.sh enforces the last rule on the objects.
# A warning in firmware code fails the build.
function(pei_firmware_target target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>
    -ffreestanding -fno-common -Werror)
endfunction()

# Adds every source of the calling folder (and its host/ subfolder) to the firmware.
function(pei_firmware_sources)
  file(GLOB _srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.S
       ${CMAKE_CURRENT_SOURCE_DIR}/host/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/host/*.S)
  target_sources(firmware PRIVATE ${_srcs})
endfunction()
