/*
 * What the sample DXE core found in the HOB list it was handed. The DXE core
 * keeps this record in its own data; the board finds it by its marker in the
 * image the module HOB describes. Shared by the module (C) and host code.
 */
#ifndef PEIMS_DXE_CORE_SUMMARY_H_
#define PEIMS_DXE_CORE_SUMMARY_H_

#include "efi_types.h"

#define SAMPLE_DXE_SUMMARY_MARKER 0x59524D5553455844ull /* "DXESUMRY" */
#define SAMPLE_DXE_COUNTED_TYPES 16                     /* HOB types 0 to 15 are counted one by one */
#define SAMPLE_DXE_MAX_RANGES 32
#define SAMPLE_DXE_MAX_VOLUMES 16
/* A longer walk means a damaged list. */
#define SAMPLE_DXE_MAX_HOBS 4096

/* A memory allocation (HOB type 2) or a resource descriptor (type 3). */
typedef struct {
  UINT16 HobType;
  UINT16 Reserved;
  UINT32 Type; /* the memory type, or the resource type */
  UINT64 Base;
  UINT64 Length;
  EFI_GUID Name; /* the allocation's name, or the resource's owner */
} SAMPLE_DXE_RANGE;

/* A firmware volume HOB (type 5 or 9). */
typedef struct {
  UINT16 HobType;
  UINT16 Reserved[3];
  UINT64 Base;
  UINT64 Length;
} SAMPLE_DXE_VOLUME;

typedef struct {
  UINT64 Marker;
  UINT32 Ran;      /* 1 once the DXE core filled the record */
  UINT32 Complete; /* 1 when the walk reached the end-of-list HOB */
  UINT64 HobList;  /* the entry point's argument */
  UINT64 StackAddress;
  UINT32 BootMode; /* from the PHIT */
  UINT32 HobCount; /* HOBs before the end-of-list HOB */
  UINT32 CountByType[SAMPLE_DXE_COUNTED_TYPES];
  UINT32 UnusedCount; /* type 0xFFFE */
  UINT32 OtherCount;  /* any other type */
  /* The counts may exceed the arrays; only that many entries are kept. */
  UINT32 RangeCount;
  UINT32 VolumeCount;
  SAMPLE_DXE_RANGE Ranges[SAMPLE_DXE_MAX_RANGES];
  SAMPLE_DXE_VOLUME Volumes[SAMPLE_DXE_MAX_VOLUMES];
  UINT32 ModuleFound;               /* the DXE core's module HOB */
  UINT32 MemoryTypeInformationSize; /* data bytes of its HOB; 0 without one */
  EFI_GUID ModuleName;
  UINT64 ModuleBase;
  UINT64 ModuleLength;
  UINT64 ModuleEntryPoint;
} SAMPLE_DXE_SUMMARY;

#endif
