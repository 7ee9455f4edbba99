#include "platform/platform_data.h"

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

template <typename T>
UINT64 AddressOf(CONST T *Object) {
  return (UINT64)(UINTN)Object;
}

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

constinit CONST CMOS_MAP_ENTRY gPlatformCmosMap[PLATFORM_CMOS_MAP_ENTRIES + 1] = {
    {0x2, 0, 0x6F, 0xFF, 0},    {0x4AB, 0, 0x69, 0xFF, 0},
    {0x4AD, 0, 0x6B, 0xFF, 0},  {0x4AF, 0, 0x6D, 0xFF, 0},
    {0x78, 0, 0x78, 0x40, 0},   {0x24DA, 0, 0x64, 0xFF, 0},
    {0x24DB, 0, 0x66, 0xFF, 0}, {0x24DC, 0, 0x67, 0xFF, 0},
    {0x24DD, 0, 0x6A, 0xFF, 0}, {0x24DE, 0, 0x6C, 0xFF, 0},
    {0x24DF, 0, 0x6E, 0xFF, 0}, {0x79, 0, 0x79, 0x0F, 0},
    {0x179, 0, 0x79, 0xF0, 0},  {0, 0, 0, 0, 0},
};

// This board keeps no checksums over the data-store items.
constinit CONST CMOS_CHECKSUM_RANGE gCmosChecksumRanges[1] = {{0, 0, 0, 0}};

constinit CONST DATA_CMOS_BANK gDataCmosBanks[2] = {
    {{.ChecksumRangeList = gCmosChecksumRanges}, 0x70, 0x71, {}},
    {{.ChecksumRanges = 0}, 0, 0, {}},
};

constinit CONST FLASH_AREA_HOB gFlashArea = {0x600000,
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
    0xFFA00000,
    0x600000,
    PCI_EXPRESS_BASE_ADDRESS,
    0x3F8,
    0x1F,
    0,
};

extern "C" EFI_STATUS EFIAPI PublishPlatformData(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **PeiServices) {
  UINT64 Banks = AddressOf(gDataCmosBanks);
  PublishHob(PeiServices, &kCmosBanksGuid, &Banks, sizeof(Banks));

  PLATFORM_CMOS_MAP_HOB Map = {kPlatformNamespace, AddressOf(gPlatformCmosMap)};
  PublishHob(PeiServices, &kCmosMapGuid, &Map, sizeof(Map));

  PublishHob(PeiServices, &kFlashAreaGuid, &gFlashArea, sizeof(gFlashArea));

  FLASH_REGIONS_HOB Regions = {gFlashArea, 2, {{0xFFA00000, 0x40000}, {0xFFA50000, 0x40000}}, {}};
  PublishHob(PeiServices, &kFlashRegionsGuid, &Regions, sizeof(Regions));

  UINT64 Defaults = AddressOf(BUILTIN_DEFAULTS_TABLE);
  PublishHob(PeiServices, &kDefaultsTableGuid, &Defaults, sizeof(Defaults));

  UINT64 Table = AddressOf(&gPlatformInfoTable);
  PublishHob(PeiServices, &kPlatformTableHobGuid, &Table, sizeof(Table));

  return (*PeiServices)->InstallPpi(PeiServices, kPlatformPpis);
}
