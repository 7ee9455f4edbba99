/*
 * Where the board's parts lie in the physical address space: the flash part
 * that ends at 4 GiB and the regions the platform names in it, the PCI
 * express window of bus 0, the RAM and the cache-as-RAM SEC hands over, and
 * the layout of SEC's own page at its bottom. One definition for the
 * firmware's platform data (platform/), the emulated board (board/), the
 * image tools (image/) and the build for QEMU's q35 machine (qemu/), whose
 * flash lies where this board's does; a test holds the manifests in boards/
 * to it. Plain numbers, so that assembly can use them too.
 */
#ifndef BOARD_LAYOUT_H_
#define BOARD_LAYOUT_H_

#define BOARD_FLASH_SIZE 0x00600000u
#define BOARD_FLASH_BASE 0xFFA00000u /* 4 GiB - BOARD_FLASH_SIZE */

/* The regions the platform data names for the next phase's flash drivers:
   the two NVRAM copies at the part's bottom, and a region above the DVAR
   store that the demo image leaves erased. */
#define BOARD_FLASH_NVRAM_REGION_BASE BOARD_FLASH_BASE
#define BOARD_FLASH_NVRAM_REGION_SIZE 0x00040000u
#define BOARD_FLASH_SPARE_REGION_BASE 0xFFA50000u
#define BOARD_FLASH_SPARE_REGION_SIZE 0x00040000u

/* The enhanced configuration window of bus 0, where the board's chipset
   decodes it. */
#define BOARD_PCI_EXPRESS_BASE 0xF8000000u
#define BOARD_PCI_EXPRESS_SIZE 0x00100000u

/* Permanent RAM, which the memory PEIM installs, and the cache-as-RAM SEC
   hands to the core. */
#define BOARD_RAM_BASE 0x50000000u
#define BOARD_RAM_SIZE 0x08000000u
#define BOARD_TEMP_RAM_BASE 0xFEF00000u
#define BOARD_TEMP_RAM_SIZE 0x00080000u

/* SEC's page at the bottom of temporary RAM: the interrupt table, with the
   services pointer slot just below it, and the hand-off record; the PEI
   temporary RAM begins after it. The q35 SEC lays its page out alike, and
   its assembly reads these: plain numbers, which every assembler takes. */
#define SEC_PAGE_SIZE 0x1000
#define SEC_PAGE_IDT_OFFSET 0x100
#define SEC_PAGE_IDT_LIMIT 0x7FF
#define SEC_PAGE_HAND_OFF_OFFSET 0x900

#endif /* BOARD_LAYOUT_H_ */
