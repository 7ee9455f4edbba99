/*
 * What the fault module does, chosen by the first data byte of its file's
 * freeform section of subtype SAMPLE_FAULT_MODE_GUID (a raw section could be
 * the image tools' alignment padding). Shared by the module (C) and the
 * tests that pack it.
 */
#ifndef PEIMS_FAULT_MODES_H_
#define PEIMS_FAULT_MODES_H_

#include "efi_types.h"

#define SAMPLE_FAULT_MODE_GUID EFI_GUID_INIT(0x6B4C2D51, 0x8F3E, 0x4071, 0xAB, 0x22, 0x3D, 0x4E, 0x5F, 0x60, 0x71, 0x51)

#define SAMPLE_FAULT_NONE 0u                /* returns at once */
#define SAMPLE_FAULT_JUMP_INTO_DATA 1u      /* calls its own constant data */
#define SAMPLE_FAULT_UNMAPPED_READ 2u       /* reads SAMPLE_FAULT_UNMAPPED_ADDRESS */
#define SAMPLE_FAULT_ILLEGAL_INSTRUCTION 3u /* runs ud2 */
#define SAMPLE_FAULT_DIVIDE_BY_ZERO 4u      /* divides by a zero it reads */
#define SAMPLE_FAULT_NEVER_RETURNS 5u       /* spins forever */
#define SAMPLE_FAULT_POLLS_FOREVER 6u       /* reads a port through the CPU I/O PPI, forever */
#define SAMPLE_FAULT_WRITE_OWN_CODE 7u      /* writes its entry point's first byte */
/* Recurses through frames of a page each, as many as the two bytes after the
   mode say (least significant first). */
#define SAMPLE_FAULT_STACK_FRAMES 8u
/* Overwrites the core's record from 32 bytes past the PEI services slot,
   where the PPI database keeps its slots, with garbage, and returns: a
   buffer overrun of a PEIM that meets the record. */
#define SAMPLE_FAULT_WRECK_PPI_DATABASE 9u
/* Overwrites the start of the HOB list with garbage, and returns. */
#define SAMPLE_FAULT_WRECK_HOB_LIST 10u
/* Reads SEC's hand-off record where SEC left it, in temporary RAM: after
   the switch to memory the board has taken that away. */
#define SAMPLE_FAULT_TEMPORARY_RAM_READ 11u
/* Writes SAMPLE_FAULT_STRAY_CMOS_VALUE to CMOS register
   SAMPLE_FAULT_STRAY_CMOS_REGISTER, which no owner holds, through the CPU
   I/O PPI, and returns. */
#define SAMPLE_FAULT_STRAY_CMOS_WRITE 12u
/* Writes SAMPLE_FAULT_STRAY_CMOS_VALUE to SAMPLE_FAULT_STRAY_MEMORY_ADDRESS,
   free permanent RAM nothing was given, and returns. */
#define SAMPLE_FAULT_STRAY_MEMORY_WRITE 13u

#define SAMPLE_FAULT_STRAY_CMOS_REGISTER 0x20u
#define SAMPLE_FAULT_STRAY_CMOS_VALUE 0x5Au
#define SAMPLE_FAULT_STRAY_MEMORY_ADDRESS 0x54000000u

/* Bytes of garbage the wrecking modes write, and where the PPI database's
   wreck begins. */
#define SAMPLE_FAULT_WRECK_SIZE 512u
#define SAMPLE_FAULT_WRECK_PPI_OFFSET 32u

/* Nothing of the board lies here. */
#define SAMPLE_FAULT_UNMAPPED_ADDRESS 0xE0000000u
/* The board's SEC hand-off record, in its temporary RAM. */
#define SAMPLE_FAULT_TEMPORARY_RAM_ADDRESS 0xFEF00900u

#endif /* PEIMS_FAULT_MODES_H_ */
