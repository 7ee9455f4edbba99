/*
 * The script a scripted PEIM runs, carried in a FREEFORM_SUBTYPE_GUID
 * section of its own file: what it installs, announces and asks for, so that
 * one module can play every PEIM of a layout made at run time. Shared by the
 * module (C) and the host code that writes the scripts.
 */
#ifndef PEIMS_SCRIPT_FORMAT_H_
#define PEIMS_SCRIPT_FORMAT_H_

#include "efi_types.h"
#include "ppi/dxe_ipl.h"
#include "ppi/permanent_memory.h"

/* The section's subtype GUID. */
#define SAMPLE_SCRIPT_SECTION_GUID \
  EFI_GUID_INIT(0x5C121700, 0x2E4B, 0x4D1A, 0x8C, 0x33, 0x61, 0x7A, 0x0B, 0x9E, 0x44, 0x00)
/* Where the module counts its starts: one HOB per file, holding a
   SAMPLE_SCRIPT_STARTS. */
#define SAMPLE_SCRIPT_STARTS_HOB_GUID \
  EFI_GUID_INIT(0x5C121701, 0x2E4B, 0x4D1A, 0x8C, 0x33, 0x61, 0x7A, 0x0B, 0x9E, 0x44, 0x01)

/* The PPIs a script names by number. Scripts install only the first
   SAMPLE_SCRIPT_OWN_PPIS; the last two are the core's, which a depex or a
   notification may wait for: permanent memory installed, and the DXE IPL
   PPI that hook list B installs. */
#define SAMPLE_SCRIPT_PPIS 8
#define SAMPLE_SCRIPT_OWN_PPIS 6
#define SAMPLE_SCRIPT_PPI_GUID(n) \
  EFI_GUID_INIT(0x5C121710u + (n), 0x2E4B, 0x4D1A, 0x8C, 0x33, 0x61, 0x7A, 0x0B, 0x9E, 0x44, 0x10)
/* All of them, in number order, as an array initialiser. */
#define SAMPLE_SCRIPT_PPI_GUIDS                                                                                 \
  {                                                                                                             \
    SAMPLE_SCRIPT_PPI_GUID(0), SAMPLE_SCRIPT_PPI_GUID(1), SAMPLE_SCRIPT_PPI_GUID(2), SAMPLE_SCRIPT_PPI_GUID(3), \
        SAMPLE_SCRIPT_PPI_GUID(4), SAMPLE_SCRIPT_PPI_GUID(5), EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID,      \
        EFI_DXE_IPL_PPI_GUID                                                                                    \
  }

/* The most volumes a script can announce. */
#define SAMPLE_SCRIPT_VOLUMES 4

/* Permanent memory a script installs: the board's. */
#define SAMPLE_SCRIPT_MEMORY_BASE 0x50000000ull
#define SAMPLE_SCRIPT_MEMORY_SIZE 0x08000000ull

enum {
  SAMPLE_SCRIPT_INSTALL = 1,        /* install PPI Ppi */
  SAMPLE_SCRIPT_REINSTALL = 2,      /* put PPI Other in the place of the first instance of Ppi */
  SAMPLE_SCRIPT_INSTALL_MEMORY = 3, /* InstallPeiMemory with the board's RAM */
  SAMPLE_SCRIPT_SHADOW = 4,         /* RegisterForShadow */
  SAMPLE_SCRIPT_ANNOUNCE = 5,       /* a volume-info PPI for volume Ppi */
  SAMPLE_SCRIPT_NOTIFY = 6,         /* notification on PPI Ppi; the first time it runs it installs PPI Other */
};

/* Flags of SAMPLE_SCRIPT_NOTIFY. */
#define SAMPLE_SCRIPT_NOTIFY_DISPATCH 0x01u /* a dispatch notification, else a callback */

typedef struct {
  UINT8 Op;
  UINT8 Ppi;
  UINT8 Other;
  UINT8 Flags;
} SAMPLE_SCRIPT_ACTION;
EFI_STATIC_ASSERT(sizeof(SAMPLE_SCRIPT_ACTION) == 4, "an action is 4 bytes");

/* FirstCount actions for the PEIM's first start, then LaterCount for every
   later one (a start from memory after RegisterForShadow). */
typedef struct {
  UINT32 Volumes[SAMPLE_SCRIPT_VOLUMES]; /* base addresses, for SAMPLE_SCRIPT_ANNOUNCE */
  UINT8 FirstCount;
  UINT8 LaterCount;
  UINT8 Reserved[2];
  /* SAMPLE_SCRIPT_ACTION Actions[FirstCount + LaterCount] follow. */
} SAMPLE_SCRIPT;
EFI_STATIC_ASSERT(sizeof(SAMPLE_SCRIPT) == 20, "the script header is 20 bytes");

typedef struct {
  UINT64 FileHandle;
  UINT32 Starts;
  UINT32 Reserved;
} SAMPLE_SCRIPT_STARTS;

#endif /* PEIMS_SCRIPT_FORMAT_H_ */
