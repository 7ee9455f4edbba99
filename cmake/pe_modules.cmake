# Modules written in C against include/, compiled by a MinGW cross compiler
# into PE images the core loads: PE32+ for x64, PE32 for ia32. Each module is
# linked with its debug information (<name>.debug.efi, for gdb) and stripped
# into <name>.efi, which goes into flash. File and section alignment are
# equal, so the images can run in place as they are.
# No stack probes: a module has no C library to call ___chkstk_ms in, and
# a local of a page or more would otherwise fail to link. Frame pointers in
# every function, leaves too: a fault report walks their chain.
set(PEI_PE_MODULE_CODE_FLAGS
  -O2 -g
  -ffreestanding -nostdlib -fno-stack-protector -mno-stack-arg-probe -fno-omit-frame-pointer
  -mno-omit-leaf-frame-pointer -fno-asynchronous-unwind-tables -fno-builtin
  -Wl,--subsystem,11 -Wl,--dynamicbase -Wl,--build-id
  -Wl,--file-alignment,0x40 -Wl,--section-alignment,0x40)
set(PEI_PE_MODULE_FLAGS
  -std=c11 -Wall -Wextra -Werror ${PEI_PE_MODULE_CODE_FLAGS}
  # The same sources make the same images in any checkout, build tree and
  # hour: no path goes into the debug information or the build id, and no
  # time stamp into the headers.
  -Wl,--no-insert-timestamp
  -ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=build
  -I${CMAKE_SOURCE_DIR}/include)

# Every module is built against the records of include/.
file(GLOB_RECURSE PEI_PE_MODULE_HEADERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/include/*.h)

# The entry symbol carries the i686 compiler's leading underscore.
set(PEI_PE_MODULE_x64_PREFIX x86_64-w64-mingw32)
set(PEI_PE_MODULE_x64_FLAGS -mno-red-zone -Wl,-e,EntryPoint)
set(PEI_PE_MODULE_ia32_PREFIX i686-w64-mingw32)
set(PEI_PE_MODULE_ia32_FLAGS -Wl,-e,_EntryPoint)

# The flags that make an x64 module what the core expects, one a line, for
# the README's walkthrough to be checked against.
string(REPLACE ";" "\n" pei_module_flag_lines "${PEI_PE_MODULE_CODE_FLAGS};${PEI_PE_MODULE_x64_FLAGS}")
file(WRITE ${CMAKE_BINARY_DIR}/pe_module_flags_x64.txt "${pei_module_flag_lines}\n")

# pei_pe_module(<x64|ia32> <name> <output-list-variable> SOURCES <file>... [DEPENDS <file>...]
#               [INCLUDES <dir>...] [LINK_FLAGS <flag>...]): builds <name>.efi and <name>.debug.efi
# in the calling folder's binary directory and appends both to the list
# variable. LINK_FLAGS come last, so they override the flags above.
function(pei_pe_module arch name outputs)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "SOURCES;DEPENDS;INCLUDES;LINK_FLAGS")
  set(prefix ${PEI_PE_MODULE_${arch}_PREFIX})
  if(NOT prefix)
    message(FATAL_ERROR "pei_pe_module: unknown architecture '${arch}'")
  endif()
  find_program(PEI_${arch}_MODULE_CC ${prefix}-gcc REQUIRED)
  find_program(PEI_${arch}_MODULE_OBJCOPY ${prefix}-objcopy REQUIRED)
  set(sources)
  foreach(source ${arg_SOURCES})
    list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/${source})
  endforeach()
  set(includes)
  foreach(dir ${arg_INCLUDES})
    list(APPEND includes -I${dir})
  endforeach()
  set(debug ${CMAKE_CURRENT_BINARY_DIR}/${name}.debug.efi)
  set(stripped ${CMAKE_CURRENT_BINARY_DIR}/${name}.efi)
  add_custom_command(
    OUTPUT ${debug} ${stripped}
    COMMAND ${PEI_${arch}_MODULE_CC} ${PEI_PE_MODULE_FLAGS} ${PEI_PE_MODULE_${arch}_FLAGS} ${includes}
            ${arg_LINK_FLAGS} -o ${debug} ${sources}
    # objcopy stamps the time it ran into the header unless told a time.
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${PEI_${arch}_MODULE_OBJCOPY} --strip-debug ${debug} ${stripped}
    DEPENDS ${sources} ${arg_DEPENDS} ${PEI_PE_MODULE_HEADERS}
    COMMENT "Building ${arch} module ${name}.efi"
    VERBATIM)
  set(${outputs} ${${outputs}} ${debug} ${stripped} PARENT_SCOPE)
endfunction()
