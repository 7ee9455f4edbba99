/* SEC occupies the last 64 KiB below 4 GiB: code and constants from
   Q35_SEC_BASE, the reset vector in the last 16 bytes. It runs in place and
   has no writable data. */
ENTRY(reset_vector)

SECTIONS
{
  . = 0xFFFF0000;
  .text : {
    *(.text.real_mode)
    *(.text .text.*)
    *(.rodata .rodata.*)
  }
  .data : { *(.data .data.*) *(.bss .bss.*) *(COMMON) }
  ASSERT(SIZEOF(.data) == 0, "SEC runs from flash and may have no writable data")

  /* Real mode reaches the descriptor at its offset in the reset segment. */
  gdt_descriptor_offset = gdt_descriptor - 0xFFFF0000;

  . = 0xFFFFFFF0;
  .reset_vector : {
    *(.reset_vector)
    FILL(0xFF)
    . = 16;
  }

  /DISCARD/ : { *(.eh_frame*) *(.note.*) *(.comment) }
}
