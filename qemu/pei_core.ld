/* The PEI core for i686, linked position-independent at 0 so that every
   absolute address in it is named by a dynamic relocation; image/'s ELF
   converter turns those into the PE32 image's base relocations and the
   sections below into its sections. Code, then the constants, then the
   writable data with the zero-initialised data laid out in the file: the
   core runs in place from flash until it has loaded a copy of itself into
   memory, so data is only written in that copy (the DXE IPL's record), and
   in flash it reads as its initial contents, zeros included. */
ENTRY(PeiCoreEntryPoint)

SECTIONS
{
  /* Room for the PE32 headers the converter writes in front. */
  . = 0x200;
  .text : { *(.text .text.*) }

  . = ALIGN(64);
  /* liblzma's objects are position-independent: their GOT and relocated
     read-only data go with the constants. */
  .rdata : {
    *(.rodata .rodata.*)
    *(.data.rel.ro .data.rel.ro.*)
    *(.got) *(.got.plt)
  }

  .data : { *(.data .data.*) *(.bss .bss.*) *(COMMON) }

  /* What the dynamic link leaves behind; not part of the PE32 image. */
  . = ALIGN(64);
  .rel.dyn : { *(.rel.*) }
  .dynamic : { *(.dynamic) }
  .dynsym : { *(.dynsym) }
  .dynstr : { *(.dynstr) }
  .hash : { *(.hash) }
  .gnu.hash : { *(.gnu.hash) }

  /DISCARD/ : { *(.eh_frame*) *(.note.*) *(.comment) *(.interp) }
}
