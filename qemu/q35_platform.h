/*
 * The firmware's place on QEMU's q35 machine: where the flash image puts the
 * SEC and the boot volume, the RAM SEC takes as temporary RAM, and the
 * devices the SEC, the modules and the DXE stub program. Shared by them (C)
 * and by the host code that composes and runs the image. Plain numbers, so
 * that assembly can use them too.
 */
#ifndef QEMU_Q35_PLATFORM_H_
#define QEMU_Q35_PLATFORM_H_

#include "board_layout.h"

/* The flash part ends at 4 GiB, as on the board, so the firmware's constant
   flash addresses hold. QEMU takes any multiple of 64 KiB with -bios. */
#define Q35_FLASH_SIZE BOARD_FLASH_SIZE
#define Q35_FLASH_BASE BOARD_FLASH_BASE
/* The boot volume fills the top MiB up to SEC's 64 KiB, which hold the reset
   vector at 0xFFFFFFF0 and the code that runs before any volume is read. */
#define Q35_BOOT_VOLUME_BASE 0xFFF00000
#define Q35_BOOT_VOLUME_SIZE 0x000F0000
#define Q35_SEC_BASE 0xFFFF0000
#define Q35_SEC_SIZE 0x00010000

/* RAM works from reset on this machine: SEC takes 512 KiB at 8 MiB as
   temporary RAM, laid out as on the board: its own page (the interrupt table
   with the services pointer slot below it, and the hand-off record), the PEI
   temporary RAM, then the stack up to the top. */
#define Q35_TEMP_RAM_BASE 0x00800000
#define Q35_TEMP_RAM_SIZE 0x00080000
#define Q35_SEC_AREA_SIZE SEC_PAGE_SIZE
#define Q35_IDT_BASE (Q35_TEMP_RAM_BASE + SEC_PAGE_IDT_OFFSET)
#define Q35_IDT_VECTORS 32
#define Q35_HAND_OFF_ADDRESS (Q35_TEMP_RAM_BASE + SEC_PAGE_HAND_OFF_OFFSET)
#define Q35_PEI_TEMP_RAM_BASE (Q35_TEMP_RAM_BASE + Q35_SEC_AREA_SIZE)
#define Q35_PEI_TEMP_RAM_SIZE 0x0003F000
#define Q35_STACK_BASE (Q35_PEI_TEMP_RAM_BASE + Q35_PEI_TEMP_RAM_SIZE)
#define Q35_STACK_SIZE (Q35_TEMP_RAM_BASE + Q35_TEMP_RAM_SIZE - Q35_STACK_BASE)
/* SEC fills the stack below its own frame with this byte, as the board's
   SEC does, so the DXE stub can tell how deep PEI went. */
#define Q35_STACK_FILL 0x5A

/* Segment selectors of SEC's descriptor table. 0x30 and 0x38 are the data
   and 64-bit code segments the long-mode hand-off uses. */
#define Q35_DATA_SELECTOR 0x08
#define Q35_CODE_SELECTOR 0x10
#define Q35_LONG_MODE_DATA_SELECTOR 0x30
#define Q35_LONG_MODE_CODE_SELECTOR 0x38

/* The host bridge's PCI express window register (0:0.0, offset 0x60, 64
   bits): bit 0 enables it, bits 2:1 give its length (0 = 256 MiB, 1 = 128
   MiB, 2 = 64 MiB; 3 leaves it closed). QEMU decodes the base from bit 28
   up at every length, so a base below a 256 MiB step lands on the step
   beneath it (0xF8000000 would open the window at 0xF0000000): the window
   lies on such a step, where a real q35 decodes it too. 64 MiB reach buses
   0 to 63, and stay clear of the flash. The firmware is built to find it
   there (PEI_PCI_EXPRESS_BASE) and reports it in its platform table. */
#define Q35_PCIEXBAR_REGISTER 0x60
#define Q35_PCIEXBAR_LENGTH_64MB (2 << 1)
#define Q35_PCIEXBAR_ENABLE 0x1
#define Q35_PCI_EXPRESS_BASE 0xF0000000
#define Q35_PCI_EXPRESS_SIZE 0x04000000

/* The PCI express root port of the machine QEMU runs (scripts/run-qemu.sh),
   where the ICH9 puts its first one: a device with registers from 0x100 up,
   which only the window reaches. */
#define Q35_ROOT_PORT_DEVICE 0x1C

/* CMOS bytes in which QEMU gives its RAM: the KiB above 1 MiB (up to 64 MiB,
   for a machine of less than 16 MiB), the 64 KiB units between 16 MiB and
   the top of low memory, and the 64 KiB units above 4 GiB; low byte first.
   QEMU keeps low memory below the PCI hole and puts the rest above 4 GiB.
   QEMU writes them at power-on only. SEC reads them before PEI runs: the
   data store clears the CMOS it does not trust, these bytes included, and
   the memory PEIM writes them back for the boot after a reset. */
#define Q35_CMOS_EXTENDED_KB_LOW 0x30
#define Q35_CMOS_EXTENDED_KB_HIGH 0x31
#define Q35_CMOS_RAM_ABOVE_16MB_LOW 0x34
#define Q35_CMOS_RAM_ABOVE_16MB_HIGH 0x35
#define Q35_CMOS_RAM_ABOVE_4GB_LOW 0x5B
#define Q35_CMOS_RAM_ABOVE_4GB_MIDDLE 0x5C
#define Q35_CMOS_RAM_ABOVE_4GB_HIGH 0x5D
#define Q35_CMOS_RAM_SIZE_REGISTERS                                                                                 \
  {                                                                                                                 \
    Q35_CMOS_EXTENDED_KB_LOW, Q35_CMOS_EXTENDED_KB_HIGH, Q35_CMOS_RAM_ABOVE_16MB_LOW, Q35_CMOS_RAM_ABOVE_16MB_HIGH, \
        Q35_CMOS_RAM_ABOVE_4GB_LOW, Q35_CMOS_RAM_ABOVE_4GB_MIDDLE, Q35_CMOS_RAM_ABOVE_4GB_HIGH                      \
  }
#define Q35_CMOS_RAM_SIZE_REGISTER_COUNT 7
#define Q35_CMOS_EXTENDED_BASE 0x00100000 /* what the KiB count is added to */
#define Q35_CMOS_RAM_BASE 0x01000000      /* what the 64 KiB count below 4 GiB is added to */
#define Q35_CMOS_RAM_UNIT 0x00010000
#define Q35_PEI_MEMORY_SIZE 0x04000000 /* 64 MiB at the top of low memory */
/* SEC's record of that size, in its own page, behind the hand-off record. */
#define Q35_RAM_SIZE_ADDRESS (Q35_TEMP_RAM_BASE + 0xA00)

/* QEMU's isa-debug-exit device: a write of V ends QEMU with status
   (V << 1) | 1. */
#define Q35_DEBUG_EXIT_PORT 0x501
#define Q35_EXIT_DXE_STUB_SUCCESS 0x10  /* QEMU status 33 */
#define Q35_EXIT_DXE_STUB_BAD_HOBS 0x11 /* QEMU status 35 */

/* The ICH9's reset control register: 0x06 asks for a hard reset. */
#define Q35_RESET_CONTROL_PORT 0xCF9
#define Q35_RESET_CONTROL_HARD_RESET 0x06

/* POST codes of SEC, outside the ranges the firmware's tables use. */
#define Q35_SEC_POST_NO_CORE 0x0E
#define Q35_SEC_POST_EXCEPTION 0x0F

#ifndef __ASSEMBLER__
#include "efi_types.h"

/* The PPI SEC hands the core in its list: the machine's RAM, as QEMU
   reported it at reset. The memory PEIM reads it. */
#define Q35_RAM_SIZE_PPI_GUID EFI_GUID_INIT(0x6B4C2D73, 0x8F3E, 0x4071, 0xAB, 0x22, 0x3D, 0x4E, 0x5F, 0x60, 0x71, 0x73)

/* What the DXE stub sends on the debug channel (debug_channel.h) before it
   ends the boot: the processor as it found it, the use PEI made of the
   temporary RAM, and the HOB list it was handed, whose bytes follow. */
#define Q35_DEBUG_CHANNEL_HAND_OFF 0x200u

typedef struct {
  UINT64 Cr0, Cr3, Cr4, Efer;
  UINT16 Cs, Ds, Es, Ss;
  UINT64 Rsp;        /* at the call of the entry point */
  UINT64 EntryPoint; /* the stub's */
  UINT64 HobList;    /* its argument */
  /* Bytes of SEC's stack below the top that no longer hold the fill. */
  UINT32 TemporaryStackUsed;
  /* Bytes of the HOB list in temporary RAM when it moved (its PHIT there). */
  UINT32 TemporaryHobBytes;
  /* The stack in permanent memory: its allocation, and the bytes of it no
     longer zero as RAM was at power-on (a reset keeps RAM, so after one
     this counts the deepest use of every boot since). */
  UINT64 MemoryStackBase, MemoryStackSize, MemoryStackUsed;
  UINT64 HobListLength; /* bytes of the list that follow, the end HOB included */
} Q35_HAND_OFF_RECORD;
EFI_STATIC_ASSERT(sizeof(Q35_HAND_OFF_RECORD) == 104, "the hand-off record is 104 bytes");

typedef struct {
  UINT64 LowMemoryTop;   /* first address above the RAM below 4 GiB */
  UINT64 HighMemorySize; /* bytes of RAM from 4 GiB up, 0 when none */
  /* The bytes of Q35_CMOS_RAM_SIZE_REGISTERS as SEC read them. */
  UINT8 CmosRegisters[Q35_CMOS_RAM_SIZE_REGISTER_COUNT];
} Q35_RAM_SIZE_PPI;
#endif

#endif /* QEMU_Q35_PLATFORM_H_ */
