# The ia32 build: the firmware folders compiled freestanding for i686 by the
# host's gcc (or clang, with PEI_IA32_COMPILER=clang) in 32-bit mode, and the
# PE32 modules by the i686 cross compiler. Nothing of the host's C library or
# start-up files is linked.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(PEI_TARGET_IA32 ON CACHE BOOL "Build the firmware for i686 instead of the host" FORCE)
set(PEI_IA32_COMPILER gcc CACHE STRING "The compiler of the ia32 firmware: gcc or clang")

# Code that runs before memory and is called from PE32 modules, whose
# compiler keeps the stack only 4-byte aligned: no SSE, x87 or MMX state, no
# assumption about the caller's stack alignment, no stack protector (its
# canary lives where SEC put the GS segment, not in a thread block).
set(_pei_ia32_flags "-m32 -march=i686 -mgeneral-regs-only -fno-pic -fno-stack-protector")
if(PEI_IA32_COMPILER STREQUAL "gcc")
  set(CMAKE_C_COMPILER gcc)
  set(CMAKE_CXX_COMPILER g++)
  set(CMAKE_ASM_COMPILER gcc)
  string(APPEND _pei_ia32_flags " -mincoming-stack-boundary=2")
elseif(PEI_IA32_COMPILER STREQUAL "clang")
  set(CMAKE_C_COMPILER clang)
  set(CMAKE_CXX_COMPILER clang++)
  set(CMAKE_ASM_COMPILER clang)
  # clang keeps and assumes this alignment alike.
  string(APPEND _pei_ia32_flags " -mstack-alignment=4")
else()
  message(FATAL_ERROR "PEI_IA32_COMPILER is gcc or clang, not '${PEI_IA32_COMPILER}'")
endif()
set(CMAKE_C_FLAGS_INIT "${_pei_ia32_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_pei_ia32_flags}")
set(CMAKE_ASM_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32 -nostdlib -nostartfiles")
# The compiler checks link no program: there is no C library to link against.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
