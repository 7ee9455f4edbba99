/* The CMOS manager: one record that is both the manager's whole state and
   the interface other modules receive. Battery-backed RAM is reached by
   16-bit tokens that name bit fields of its registers; the manager keeps a
   status word, a checksum, default values and the clock. */
#ifndef PPI_CMOS_MANAGER_H_
#define PPI_CMOS_MANAGER_H_

#include "../efi_time.h"
#include "../pei_services.h"

#define CMOS_MANAGER_PPI_GUID EFI_GUID_INIT(0xCCBF2786, 0xCD6C, 0x4308, 0xBD, 0xFA, 0x62, 0x58, 0x70, 0xCE, 0xBF, 0x81)

/* Status bits of CMOS_MANAGER_PPI.Status. */
#define CMOS_STS_INSTALLED 0x00000001u
#define CMOS_STS_REENTERED 0x00000002u
#define CMOS_STS_INSTALL_FAILED 0x00000004u
#define CMOS_STS_VALID 0x00000008u
#define CMOS_STS_FIRST_BOOT 0x00000010u
#define CMOS_STS_MEMORY 0x00000040u
#define CMOS_STS_BAD_CHECKSUM 0x00000080u
#define CMOS_STS_CHECKSUM_DELTA 0x00000100u
#define CMOS_STS_DEFAULTS_SHORT 0x00000200u
#define CMOS_STS_CHECKSUM_LOCK 0x00000400u
#define CMOS_STS_POWER_LOST 0x00001000u
#define CMOS_STS_BUFFERED 0x00002000u
#define CMOS_STS_DEFAULTS_LOADED 0x00004000u
#define CMOS_STS_KEEP_UNCHECKED 0x00008000u
#define CMOS_STS_DEFAULTS_ON_FIRST_BOOT 0x00010000u
#define CMOS_STS_BSP 0x00020000u
#define CMOS_STS_DEFAULTS_ON_BAD 0x00040000u
#define CMOS_STS_USABLE 0x00080000u

/* Token encoding: bits 0-2 the field's lowest bit, 3-11 the register, 12-15
   the width (1 to 8). Values below CMOS_TOKEN_FIRST are register numbers. */
#define CMOS_TOKEN_FIRST 0x1000u
#define CMOS_TOKEN_POSITION(Token) ((UINT8)((Token)&0x7u))
#define CMOS_TOKEN_REGISTER(Token) ((UINT16)(((Token) >> 3) & 0x1FFu))
#define CMOS_TOKEN_WIDTH(Token) ((UINT8)((Token) >> 12))
#define CMOS_TOKEN_FIELD_MASK(Token) ((UINT8)((0xFFu >> (8 - CMOS_TOKEN_WIDTH(Token))) << CMOS_TOKEN_POSITION(Token)))

/* The manager's own tokens. */
#define CMOS_TOKEN_CHECKSUM_HIGH 0x8200u /* register 0x40 */
#define CMOS_TOKEN_CHECKSUM_LOW 0x8208u  /* register 0x41 */
#define CMOS_TOKEN_POWER_LOST_LATCH 0x1230u
#define CMOS_TOKEN_BAD_CHECKSUM_LATCH 0x1231u
#define CMOS_TOKEN_DEFAULTS_LOADED_LATCH 0x1232u
#define CMOS_TOKEN_FIRST_BOOT_LATCH 0x1233u

/* The 32-bit manager address, most significant byte first, in 0x42-0x45. */
#define CMOS_MANAGER_ADDRESS_REGISTER 0x42u

/* Flags of BufferedMode. */
#define CMOS_BUFFERED_ENTER 0x4u
#define CMOS_BUFFERED_LEAVE 0x8u

/* Flags of CMOS_LEGACY_STATUS.Flags; bits 6 and 7 are the caller's. */
#define CMOS_LEGACY_BUFFERED 0x01u
#define CMOS_LEGACY_NOT_USABLE 0x02u
#define CMOS_LEGACY_POWER_LOST 0x04u
#define CMOS_LEGACY_BAD_CHECKSUM 0x08u
#define CMOS_LEGACY_DEFAULTS_LOADED 0x10u
#define CMOS_LEGACY_FIRST_BOOT 0x20u

#pragma pack(push, 1)

typedef struct {
  UINT8 DiagnosticRegister; /* 0x0E */
  UINT8 DiagnosticValue;
  UINT8 StatusDRegister; /* 0x0D */
  UINT8 StatusDValue;
  UINT8 Flags;
} CMOS_LEGACY_STATUS;
EFI_STATIC_ASSERT(sizeof(CMOS_LEGACY_STATUS) == 5, "CMOS_LEGACY_STATUS is 5 bytes");

typedef struct _CMOS_MANAGER_PPI CMOS_MANAGER_PPI;
struct _CMOS_MANAGER_HOB;

typedef EFI_STATUS(EFIAPI *CMOS_MANAGER_READ)(CMOS_MANAGER_PPI *This, UINT16 TokenOrRegister, UINT8 *Data);
typedef EFI_STATUS(EFIAPI *CMOS_MANAGER_WRITE)(CMOS_MANAGER_PPI *This, UINT16 TokenOrRegister, UINT8 Value);
typedef UINT16(EFIAPI *CMOS_MANAGER_GET_REGISTER_TOKEN)(CMOS_MANAGER_PPI *This, UINT16 Register);
typedef EFI_STATUS(EFIAPI *CMOS_MANAGER_GET_LEGACY_STATUS)(CMOS_MANAGER_PPI *This, CMOS_LEGACY_STATUS *Out);
typedef EFI_STATUS(EFIAPI *CMOS_MANAGER_GET_TIME)(CMOS_MANAGER_PPI *This, EFI_TIME *Time);
typedef EFI_STATUS(EFIAPI *CMOS_MANAGER_SET_TIME)(CMOS_MANAGER_PPI *This, EFI_TIME *Time);
typedef EFI_STATUS(EFIAPI *CMOS_MANAGER_INSTALL_INTERFACE)(CMOS_MANAGER_PPI *This);
typedef CMOS_MANAGER_PPI *(EFIAPI *CMOS_MANAGER_GET_VALID_MANAGER)(CMOS_MANAGER_PPI *This);
typedef EFI_STATUS(EFIAPI *CMOS_MANAGER_BUFFERED_MODE)(CMOS_MANAGER_PPI *This, UINT32 Flags);
typedef EFI_STATUS(EFIAPI *CMOS_MANAGER_GET_CHECKSUM)(CMOS_MANAGER_PPI *This, UINT16 *Checksum);
typedef EFI_STATUS(EFIAPI *CMOS_MANAGER_WRITE_CHECKSUM)(CMOS_MANAGER_PPI *This, UINT16 Checksum);
typedef EFI_STATUS(EFIAPI *CMOS_MANAGER_LOAD_DEFAULTS)(CMOS_MANAGER_PPI *This);
typedef VOID(EFIAPI *CMOS_MANAGER_CHANGE_STATUS)(CMOS_MANAGER_PPI *This, UINT32 Bits);
typedef BOOLEAN(EFIAPI *CMOS_MANAGER_TEST_STATUS)(CMOS_MANAGER_PPI *This, UINT32 Bits);
typedef EFI_STATUS(EFIAPI *CMOS_MANAGER_WRITE_ADDRESS)(CMOS_MANAGER_PPI *This, UINT32 Value);
typedef EFI_STATUS(EFIAPI *CMOS_MANAGER_READ_ADDRESS)(CMOS_MANAGER_PPI *This, UINT32 *Value);

/* Byte-packed: the fields follow each other without gaps on every build.
   Every table starts with a placeholder entry 0, counted in its count. */
struct _CMOS_MANAGER_PPI {
  CONST EFI_PEI_SERVICES **PeiServices;
  CMOS_MANAGER_READ Read;
  CMOS_MANAGER_WRITE Write;
  CMOS_MANAGER_GET_REGISTER_TOKEN GetRegisterToken;
  CMOS_MANAGER_GET_LEGACY_STATUS GetLegacyStatus;
  CMOS_MANAGER_GET_TIME GetTime;
  CMOS_MANAGER_SET_TIME SetTime;
  VOID *Reserved1;
  CMOS_MANAGER_INSTALL_INTERFACE InstallInterface;
  CMOS_MANAGER_GET_VALID_MANAGER GetValidManager;
  EFI_GUID InterfaceGuid;
  EFI_PEI_PPI_DESCRIPTOR HobReadyDescriptor;
  EFI_PEI_PPI_DESCRIPTOR InterfaceDescriptor;
  UINT8 Reserved2[24];
  UINT16 FirstManagedRegister;
  UINT16 LastManagedRegister;
  CONST UINT16 *TokenTable;
  UINT16 TokenCount;
  UINT16 *DefaultsImage;
  UINT16 DefaultsCount;
  CONST UINT16 *NoChecksumList;
  UINT16 NoChecksumCount;
  CONST UINT16 *PersistentList;
  UINT16 PersistentCount;
  CMOS_MANAGER_BUFFERED_MODE BufferedMode;
  UINT16 Checksum;
  CMOS_MANAGER_GET_CHECKSUM ComputeChecksum;
  CMOS_MANAGER_GET_CHECKSUM ReadChecksum;
  CMOS_MANAGER_WRITE_CHECKSUM WriteChecksum;
  CMOS_MANAGER_LOAD_DEFAULTS LoadDefaults;
  UINT32 Status;
  CMOS_MANAGER_CHANGE_STATUS SetStatus;
  CMOS_MANAGER_CHANGE_STATUS ClearStatus;
  CMOS_MANAGER_TEST_STATUS AllSet;
  CMOS_MANAGER_TEST_STATUS AnySet;
  struct _CMOS_MANAGER_HOB *Hob;
  CMOS_MANAGER_WRITE_ADDRESS WriteManagerAddress;
  CMOS_MANAGER_READ_ADDRESS ReadManagerAddress;
};

#pragma pack(pop)

/* 26 pointers, two descriptors of three pointer-sized fields, the GUID, 24
   reserved bytes, seven 16-bit fields and the status word. */
EFI_STATIC_ASSERT(sizeof(CMOS_MANAGER_PPI) == 32 * sizeof(VOID *) + 16 + 24 + 7 * sizeof(UINT16) + 4,
                  "CMOS_MANAGER_PPI is byte-packed");
/* The PPI database reads the descriptors in place: they stay aligned. */
EFI_STATIC_ASSERT(offsetof(CMOS_MANAGER_PPI, HobReadyDescriptor) % sizeof(VOID *) == 0,
                  "the HOB-ready descriptor is pointer-aligned");
EFI_STATIC_ASSERT(offsetof(CMOS_MANAGER_PPI, InterfaceDescriptor) % sizeof(VOID *) == 0,
                  "the interface descriptor is pointer-aligned");

#endif /* PPI_CMOS_MANAGER_H_ */
