/* A post-memory sample module for q35 (its depex waits for permanent
   memory): reports the start of post-memory chipset work, as a platform's
   north bridge module would, prints where the core's services and this
   module run, so the boot log shows the core's relocated copy at work, the
   PCI express window register SEC programmed, and a few registers read both
   through the window the platform table reports and through 0xCF8/0xCFC,
   with one from 0x100 up that only the window reaches. */
#include "pei_services.h"
#include "ppi/cpu_io.h"
#include "ppi/platform_table.h"
#include "qemu/q35_platform.h"
#include "status_code_values.h"

/* EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID: a formatted message. */
static CONST EFI_GUID kDebugDataGuid = {0x9A4E9246, 0xD553, 0x11D5, {0x87, 0xE2, 0x00, 0x06, 0x29, 0x45, 0xC3, 0xB9}};
static CONST EFI_GUID kPlatformTableGuid = PLATFORM_TABLE_PPI_GUID;

/* Bus 0 registers read both ways: the host bridge's and the root port's
   identity and class; then the root port's first extended capability. */
static CONST struct {
  UINT8 Device;
  UINT16 Register;
} kWindowChecks[] = {
    {0, 0x00}, {0, 0x08}, {Q35_ROOT_PORT_DEVICE, 0x00}, {Q35_ROOT_PORT_DEVICE, 0x08}, {Q35_ROOT_PORT_DEVICE, 0x100},
};

/* Configuration mechanism 1: 0:0.0 is the host bridge. */
#define PCI_CONFIG_ADDRESS 0xCF8
#define PCI_CONFIG_DATA 0xCFC
#define PCI_CF8_ADDRESS(Device, Register) (0x80000000u | ((UINT32)(Device) << 11) | (Register))
#define PCI_WINDOW_OFFSET(Device, Register) (((UINT32)(Device) << 15) | (Register))
#define DEBUG_INFO 0x00000040

/* The debug message record: header, error level, 24 argument items, then
   the format string at byte 120. */
typedef struct {
  EFI_STATUS_CODE_DATA Header;
  UINT32 ErrorLevel;
  UINT32 Arguments[24];
  CHAR8 Format[96];
} DEBUG_MESSAGE;
EFI_STATIC_ASSERT(offsetof(DEBUG_MESSAGE, Arguments) == 24, "arguments at 24");
EFI_STATIC_ASSERT(offsetof(DEBUG_MESSAGE, Format) == 120, "format at 120");

static VOID Print4(CONST EFI_PEI_SERVICES **PeiServices, CONST CHAR8 *Format, UINT32 A, UINT32 B, UINT32 C, UINT32 D) {
  DEBUG_MESSAGE Message;
  UINT8 *Bytes = (UINT8 *)&Message;
  for (UINTN Index = 0; Index < sizeof(Message); Index++) Bytes[Index] = 0;
  Message.Header.HeaderSize = sizeof(EFI_STATUS_CODE_DATA);
  Message.Header.Size = sizeof(Message) - sizeof(EFI_STATUS_CODE_DATA);
  Message.Header.Type = kDebugDataGuid;
  Message.ErrorLevel = DEBUG_INFO;
  Message.Arguments[0] = A;
  Message.Arguments[1] = B;
  Message.Arguments[2] = C;
  Message.Arguments[3] = D;
  for (UINTN Index = 0; Index + 1 < sizeof(Message.Format) && Format[Index] != '\0'; Index++) {
    Message.Format[Index] = Format[Index];
  }
  (*PeiServices)->ReportStatusCode(PeiServices, EFI_DEBUG_CODE, 0, 0, NULL, &Message.Header);
}

static UINT32 ReadThroughPorts(CONST EFI_PEI_SERVICES **PeiServices, UINT8 Device, UINT16 Register) {
  EFI_PEI_CPU_IO_PPI *CpuIo = (*PeiServices)->CpuIo;
  CpuIo->IoWrite32(PeiServices, CpuIo, PCI_CONFIG_ADDRESS, PCI_CF8_ADDRESS(Device, Register));
  return CpuIo->IoRead32(PeiServices, CpuIo, PCI_CONFIG_DATA);
}

static VOID CheckWindow(CONST EFI_PEI_SERVICES **PeiServices) {
  CONST PLATFORM_INFO_TABLE *Table = NULL;
  if ((*PeiServices)->LocatePpi(PeiServices, &kPlatformTableGuid, 0, NULL, (VOID **)&Table) != EFI_SUCCESS) {
    Print4(PeiServices, "q35: no platform table to find the PCI express window in\n", 0, 0, 0, 0);
    return;
  }
  Print4(PeiServices, "q35: PCI express window at 0x%08x, as the platform table says\n", Table->PciExpressBase, 0, 0,
         0);
  EFI_PEI_CPU_IO_PPI *CpuIo = (*PeiServices)->CpuIo;
  for (UINTN Index = 0; Index < sizeof(kWindowChecks) / sizeof(kWindowChecks[0]); Index++) {
    UINT8 Device = kWindowChecks[Index].Device;
    UINT16 Register = kWindowChecks[Index].Register;
    UINT32 Window = CpuIo->MemRead32(PeiServices, CpuIo, Table->PciExpressBase + PCI_WINDOW_OFFSET(Device, Register));
    if (Register >= 0x100) {
      Print4(PeiServices, "q35: 0:%02x.0 register 0x%03x: 0x%08x through the window\n", Device, Register, Window, 0);
    } else {
      Print4(PeiServices, "q35: 0:%02x.0 register 0x%03x: 0x%08x through the window, 0x%08x through 0xCF8\n", Device,
             Register, Window, ReadThroughPorts(PeiServices, Device, Register));
    }
  }
}

EFI_STATUS EFIAPI EntryPoint(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  (VOID) FileHandle;
  (*PeiServices)->ReportStatusCode(PeiServices, EFI_PROGRESS_CODE, CHIPSET_PC_POST_MEMORY_NORTH_BRIDGE, 0, NULL, NULL);
  Print4(PeiServices, "q35: PEI services at 0x%08x, InstallPpi at 0x%08x, this module at 0x%08x\n",
         (UINT32)(UINTN)*PeiServices, (UINT32)(UINTN)(*PeiServices)->InstallPpi, (UINT32)(UINTN)EntryPoint, 0);
  UINT32 Low = ReadThroughPorts(PeiServices, 0, Q35_PCIEXBAR_REGISTER);
  UINT32 High = ReadThroughPorts(PeiServices, 0, Q35_PCIEXBAR_REGISTER + 4);
  Print4(PeiServices, "q35: PCI express window register 0x%08x%08x\n", High, Low, 0, 0);
  CheckWindow(PeiServices);
  return EFI_SUCCESS;
}
