#include "platform/platform_data.h"

#include "board_layout.h"
#include "builtin_defaults.h"
#include "dvar_store.h"
#include "platform/base_lib.h"
#include "platform/guid_hob.h"
#include "platform/pci_config.h"
#include "ppi/data_store.h"

namespace {

constexpr EFI_GUID kCmosBanksGuid = DATA_CMOS_BANKS_HOB_GUID;
constexpr EFI_GUID kCmosMapGuid = PLATFORM_CMOS_MAP_HOB_GUID;
constexpr EFI_GUID kFlashAreaGuid = FLASH_AREA_HOB_GUID;
constexpr EFI_GUID kFlashRegionsGuid = FLASH_REGIONS_HOB_GUID;
constexpr EFI_GUID kDefaultsTableGuid = DEFAULTS_TABLE_GUID;
constexpr EFI_GUID kPlatformTableHobGuid = PLATFORM_TABLE_HOB_GUID;
constexpr EFI_GUID kByte03Guid = PLATFORM_BYTE_03_PPI_GUID;
constexpr EFI_GUID kBytes050AGuid = PLATFORM_BYTES_050A_PPI_GUID;
constexpr EFI_GUID kByteFFGuid = PLATFORM_BYTE_FF_PPI_GUID;
constexpr EFI_GUID kPlatformTablePpiGuid = PLATFORM_TABLE_PPI_GUID;
constexpr EFI_GUID kPlatformNamespace = PLATFORM_DATA_NAMESPACE_GUID;

constexpr UINT8 kByte03 = 0x03;
constexpr UINT8 kBytes050A[4] = {0x05, 0x0A, 0x00, 0x00};
constexpr UINT8 kByteFF = 0xFF;

// Going through UINTN zero-extends a 32-bit pointer, so an address such as 0xFFA00000 does not
// gain set upper bits in the 64-bit field.
template <typename T>
UINT64 AddressOf(CONST T *Object) {
  return (UINT64)(UINTN)Object;
}

// The first four entries have no interface; their data is in the HOB with the same GUID. Only the
// last entry carries the terminate flag, so new ones go before it.
constinit CONST EFI_PEI_PPI_DESCRIPTOR kPlatformPpis[] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI, (EFI_GUID *)&kCmosBanksGuid, nullptr},
    {EFI_PEI_PPI_DESCRIPTOR_PPI, (EFI_GUID *)&kCmosMapGuid, nullptr},
    {EFI_PEI_PPI_DESCRIPTOR_PPI, (EFI_GUID *)&kFlashAreaGuid, nullptr},
    {EFI_PEI_PPI_DESCRIPTOR_PPI, (EFI_GUID *)&kDefaultsTableGuid, nullptr},
    {EFI_PEI_PPI_DESCRIPTOR_PPI, (EFI_GUID *)&kByte03Guid, (VOID *)&kByte03},
    {EFI_PEI_PPI_DESCRIPTOR_PPI, (EFI_GUID *)&kBytes050AGuid, (VOID *)kBytes050A},
    {EFI_PEI_PPI_DESCRIPTOR_PPI, (EFI_GUID *)&kByteFFGuid, (VOID *)&kByteFF},
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, (EFI_GUID *)&kPlatformTablePpiGuid,
     (VOID *)&gPlatformInfoTable},
};

// Builds one HOB and fills it; a HOB that cannot be built is skipped.
VOID PublishHob(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *Guid, CONST VOID *Data, UINTN Size) {
  VOID *Hob = BuildGuidHob(PeiServices, Guid, Size);
  if (Hob != nullptr) CopyMem(Hob, Data, Size);
}

}  // namespace

namespace {

constexpr PLATFORM_CMOS_MAP BuildPlatformCmosMap() {
  PLATFORM_CMOS_MAP Map{};
  UINTN Next = 0;
  for (CONST CMOS_MAP_FIELD &Field : gCmosMap) {
    if (Field.Key != 0) Map.Entries[Next++] = {Field.Key, 0, (UINT8)Field.First, Field.Mask, 0};
  }
  return Map;
}

}  // namespace

constinit CONST PLATFORM_CMOS_MAP gPlatformCmosMap = BuildPlatformCmosMap();

// This board keeps no checksums over the data-store items.
constinit CONST CMOS_CHECKSUM_RANGE gCmosChecksumRanges[1] = {{0, 0, 0, 0}};

// The bank points to an empty range list instead of holding 0, because ChecksumRanges 0 marks the
// end of the bank table and would hide the bank.
constinit CONST DATA_CMOS_BANK gDataCmosBanks[2] = {
    {{.ChecksumRangeList = gCmosChecksumRanges}, 0x70, 0x71, {}},
    {{.ChecksumRanges = 0}, 0, 0, {}},
};

constinit CONST FLASH_AREA_HOB gFlashArea = {BOARD_FLASH_SIZE,
                                             DVAR_COPY_SIZE,
                                             DVAR_COPY_A_BASE,
                                             DVAR_COPY_B_BASE,
                                             0x1000,
                                             DVAR_COPY_A_BASE + DVAR_COPY_SIZE,
                                             DVAR_COPY_B_BASE + DVAR_COPY_SIZE};

constinit CONST PLATFORM_INFO_TABLE gPlatformInfoTable = {
    PLATFORM_INFO_TABLE_SIGNATURE,
    1,
    sizeof(PLATFORM_INFO_TABLE),
    BOARD_FLASH_BASE,
    BOARD_FLASH_SIZE,
    PCI_EXPRESS_BASE_ADDRESS,
    0x3F8,
    0x1F,
    0,
};

extern "C" EFI_STATUS EFIAPI PublishPlatformData(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **PeiServices) {
  UINT64 Banks = AddressOf(gDataCmosBanks);
  PublishHob(PeiServices, &kCmosBanksGuid, &Banks, sizeof(Banks));

  PLATFORM_CMOS_MAP_HOB Map = {kPlatformNamespace, AddressOf(gPlatformCmosMap.Entries)};
  PublishHob(PeiServices, &kCmosMapGuid, &Map, sizeof(Map));

  PublishHob(PeiServices, &kFlashAreaGuid, &gFlashArea, sizeof(gFlashArea));

  FLASH_REGIONS_HOB Regions = {gFlashArea,
                               2,
                               {{BOARD_FLASH_NVRAM_REGION_BASE, BOARD_FLASH_NVRAM_REGION_SIZE},
                                {BOARD_FLASH_SPARE_REGION_BASE, BOARD_FLASH_SPARE_REGION_SIZE}},
                               {}};
  PublishHob(PeiServices, &kFlashRegionsGuid, &Regions, sizeof(Regions));

  UINT64 Defaults = AddressOf(BUILTIN_DEFAULTS_TABLE);
  PublishHob(PeiServices, &kDefaultsTableGuid, &Defaults, sizeof(Defaults));

  UINT64 Table = AddressOf(&gPlatformInfoTable);
  PublishHob(PeiServices, &kPlatformTableHobGuid, &Table, sizeof(Table));

  return (*PeiServices)->InstallPpi(PeiServices, kPlatformPpis);
}
