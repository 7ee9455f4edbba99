// The platform data this board publishes at start: where its CMOS items,
// flash areas and built-in defaults are, as GUID HOBs, and a few platform
// PPIs. The CMOS records are read by the data store's CMOS source.
#pragma once

#include "pei_services.h"
#include "platform/cmos_map.h"
#include "ppi/platform_table.h"

#define DATA_CMOS_BANKS_HOB_GUID \
  EFI_GUID_INIT(0x14EBD956, 0x6D12, 0x469D, 0x9E, 0xDA, 0xA3, 0x55, 0x89, 0xFB, 0xB6, 0xEE)
#define PLATFORM_CMOS_MAP_HOB_GUID \
  EFI_GUID_INIT(0x5FA36425, 0xAD27, 0x46C0, 0x8E, 0xC4, 0x6B, 0xD6, 0x64, 0x69, 0x07, 0x74)
#define FLASH_AREA_HOB_GUID EFI_GUID_INIT(0xA41F77B5, 0xE1C4, 0x4629, 0xBC, 0x8D, 0x96, 0x90, 0x54, 0xBE, 0xD0, 0xB1)
#define FLASH_REGIONS_HOB_GUID EFI_GUID_INIT(0x4D3BFFC6, 0x04E6, 0x4839, 0x81, 0xAF, 0x43, 0x35, 0x46, 0x26, 0x40, 0x06)
#define DEFAULTS_TABLE_GUID EFI_GUID_INIT(0xC6A7565B, 0x5310, 0x4C6A, 0xB6, 0x9F, 0xA6, 0xE6, 0xC4, 0x53, 0x31, 0x96)
#define PLATFORM_BYTE_03_PPI_GUID \
  EFI_GUID_INIT(0xD784C13F, 0x0422, 0x4634, 0xB9, 0x07, 0x42, 0x39, 0x2B, 0x85, 0x5D, 0x45)
#define PLATFORM_BYTES_050A_PPI_GUID \
  EFI_GUID_INIT(0x032E1D91, 0x09F6, 0x41E9, 0x91, 0x88, 0x95, 0xA2, 0xB7, 0xD2, 0xD1, 0x44)
#define PLATFORM_BYTE_FF_PPI_GUID \
  EFI_GUID_INIT(0x58CA3B18, 0x89F7, 0x425B, 0x91, 0x83, 0xB1, 0x0E, 0xBE, 0x27, 0xAE, 0x68)

// One item's bits in CMOS; a map ends with Key 0.
struct CMOS_MAP_ENTRY {
  UINT32 Key;
  UINT8 Bank;           // index into the bank table
  UINT8 Register;       // 0x00-0x7F within the bank
  UINT8 Mask;           // bits of the register that hold the item
  UINT8 ChecksumRange;  // range to refresh after a write, 0xFF for none
};
static_assert(sizeof(CMOS_MAP_ENTRY) == 8, "CMOS map entries are 8 bytes");

// Registers First..Last summed into HighRegister:LowRegister; the list ends
// with First and Last both 0.
struct CMOS_CHECKSUM_RANGE {
  UINT8 First;
  UINT8 Last;
  UINT8 HighRegister;
  UINT8 LowRegister;
};
static_assert(sizeof(CMOS_CHECKSUM_RANGE) == 4, "checksum ranges are 4 bytes");

// A CMOS bank; the table ends with ChecksumRanges 0.
struct DATA_CMOS_BANK {
  // Address of its CMOS_CHECKSUM_RANGE list, 64 bits on every build; the
  // pointer member lets the constant table hold it.
  union {
    UINT64 ChecksumRanges;
    CONST CMOS_CHECKSUM_RANGE *ChecksumRangeList;
  };
  UINT8 IndexPort;
  UINT8 DataPort;
  UINT8 Reserved[6];
};
static_assert(sizeof(DATA_CMOS_BANK) == 16, "CMOS bank records are 16 bytes");

// One entry for each data-store item of the CMOS map, in its order.
inline constexpr UINTN PLATFORM_CMOS_MAP_ENTRIES = CmosItemCount();
// The data store's items of the CMOS map, bank 0 being the lower bank, all
// in checksum range 0; ended by key 0.
struct PLATFORM_CMOS_MAP {
  CMOS_MAP_ENTRY Entries[PLATFORM_CMOS_MAP_ENTRIES + 1];
};
extern CONST PLATFORM_CMOS_MAP gPlatformCmosMap;
extern CONST DATA_CMOS_BANK gDataCmosBanks[2];
extern CONST CMOS_CHECKSUM_RANGE gCmosChecksumRanges[1];

// Data of the HOBs, byte for byte as they reach the next phase.
struct PLATFORM_CMOS_MAP_HOB {
  EFI_GUID Namespace;
  UINT64 Map;
};
static_assert(sizeof(PLATFORM_CMOS_MAP_HOB) == 24, "CMOS map HOB data is 24 bytes");

struct FLASH_AREA_HOB {
  UINT64 FlashSize;
  UINT64 DvarStoreSize;
  UINT64 DvarStoreA;
  UINT64 DvarStoreB;
  UINT64 BlockSize;
  UINT64 DvarStoreAEnd;
  UINT64 DvarStoreBEnd;
};
static_assert(sizeof(FLASH_AREA_HOB) == 56, "flash area HOB data is 56 bytes");

struct FLASH_REGION {
  UINT64 Base;
  UINT64 Size;
};

struct FLASH_REGIONS_HOB {
  FLASH_AREA_HOB Area;
  UINT64 RegionCount;
  FLASH_REGION Regions[2];
  UINT8 Reserved[16];
};
static_assert(sizeof(FLASH_REGIONS_HOB) == 112, "flash regions HOB data is 112 bytes");

extern CONST PLATFORM_INFO_TABLE gPlatformInfoTable;

extern CONST FLASH_AREA_HOB gFlashArea;

extern "C" [[nodiscard]] EFI_STATUS EFIAPI PublishPlatformData(EFI_PEI_FILE_HANDLE FileHandle,
                                                               CONST EFI_PEI_SERVICES **PeiServices);
