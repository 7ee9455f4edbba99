/*
 * Base types, status values and GUIDs shared by the firmware and by modules
 * written in C. C-compatible; every fixed byte layout is asserted.
 */
#ifndef EFI_TYPES_H_
#define EFI_TYPES_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define EFI_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#define EFI_EXTERN_C extern "C"
#else
#define EFI_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#define EFI_EXTERN_C
#endif

/* Calls across module boundaries use the Microsoft convention on x86_64, so
   images made by a PE32+ cross compiler can call the core and be called. */
#if defined(__x86_64__)
#define EFIAPI __attribute__((ms_abi))
#else
#define EFIAPI
#endif

#define IN
#define OUT
#define OPTIONAL
#define CONST const
#define VOID void

typedef uint8_t UINT8;
typedef int8_t INT8;
typedef uint16_t UINT16;
typedef int16_t INT16;
typedef uint32_t UINT32;
typedef int32_t INT32;
/* UEFI lays records out with natural alignment on IA-32 too, as Microsoft's
   and MinGW's compilers do; the i386 System V ABI aligns 64-bit members to 4
   bytes only. */
#if defined(__i386__)
typedef uint64_t UINT64 __attribute__((aligned(8)));
typedef int64_t INT64 __attribute__((aligned(8)));
#else
typedef uint64_t UINT64;
typedef int64_t INT64;
#endif
typedef uintptr_t UINTN;
typedef intptr_t INTN;
typedef uint8_t BOOLEAN;
typedef char CHAR8;
typedef uint16_t CHAR16;

#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)

/* Status values are 32 bits wide on this board; bit 31 marks an error. */
typedef UINT32 EFI_STATUS;
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT32 EFI_BOOT_MODE;
typedef UINT32 EFI_MEMORY_TYPE;

#define EFI_ERROR_BIT 0x80000000u
#define EFI_ERROR(s) (((EFI_STATUS)(s)&EFI_ERROR_BIT) != 0)

#define EFI_SUCCESS ((EFI_STATUS)0)
#define EFI_LOAD_ERROR ((EFI_STATUS)0x80000001u)
#define EFI_INVALID_PARAMETER ((EFI_STATUS)0x80000002u)
#define EFI_UNSUPPORTED ((EFI_STATUS)0x80000003u)
#define EFI_BAD_BUFFER_SIZE ((EFI_STATUS)0x80000004u)
#define EFI_BUFFER_TOO_SMALL ((EFI_STATUS)0x80000005u)
#define EFI_NOT_READY ((EFI_STATUS)0x80000006u)
#define EFI_DEVICE_ERROR ((EFI_STATUS)0x80000007u)
#define EFI_WRITE_PROTECTED ((EFI_STATUS)0x80000008u)
#define EFI_OUT_OF_RESOURCES ((EFI_STATUS)0x80000009u)
#define EFI_VOLUME_CORRUPTED ((EFI_STATUS)0x8000000Au)
#define EFI_VOLUME_FULL ((EFI_STATUS)0x8000000Bu)
#define EFI_NO_MEDIA ((EFI_STATUS)0x8000000Cu)
#define EFI_MEDIA_CHANGED ((EFI_STATUS)0x8000000Du)
#define EFI_NOT_FOUND ((EFI_STATUS)0x8000000Eu)
#define EFI_ACCESS_DENIED ((EFI_STATUS)0x8000000Fu)
#define EFI_NO_RESPONSE ((EFI_STATUS)0x80000010u)
#define EFI_NO_MAPPING ((EFI_STATUS)0x80000011u)
#define EFI_TIMEOUT ((EFI_STATUS)0x80000012u)
#define EFI_NOT_STARTED ((EFI_STATUS)0x80000013u)
#define EFI_ALREADY_STARTED ((EFI_STATUS)0x80000014u)
#define EFI_ABORTED ((EFI_STATUS)0x80000015u)
#define EFI_ICMP_ERROR ((EFI_STATUS)0x80000016u)
#define EFI_TFTP_ERROR ((EFI_STATUS)0x80000017u)
#define EFI_PROTOCOL_ERROR ((EFI_STATUS)0x80000018u)
#define EFI_INCOMPATIBLE_VERSION ((EFI_STATUS)0x80000019u)
#define EFI_SECURITY_VIOLATION ((EFI_STATUS)0x8000001Au)
#define EFI_CRC_ERROR ((EFI_STATUS)0x8000001Bu)
#define EFI_NOT_AVAILABLE_YET ((EFI_STATUS)0xA0000002u)

/* Warnings: bit 31 clear, so EFI_ERROR is false. */
#define EFI_WARN_STALE_DATA ((EFI_STATUS)0x00000005u)

/* 16-byte identifier in the standard mixed-endian layout. */
typedef struct {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
} EFI_GUID;
EFI_STATIC_ASSERT(sizeof(EFI_GUID) == 16, "EFI_GUID is 16 bytes");

/* Builds a GUID initialiser from its text form 11111111-2222-3333-4455-66778899AABB. */
#define EFI_GUID_INIT(d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7)        \
  {                                                                      \
    (d1), (d2), (d3), { (b0), (b1), (b2), (b3), (b4), (b5), (b6), (b7) } \
  }

/* Boot modes the core treats specially. */
#define BOOT_WITH_FULL_CONFIGURATION 0x00u
#define BOOT_WITH_MINIMAL_CONFIGURATION 0x01u
#define BOOT_ASSUMING_NO_CONFIGURATION_CHANGES 0x02u
#define BOOT_WITH_DEFAULT_SETTINGS 0x04u
#define BOOT_ON_S4_RESUME 0x05u
#define BOOT_ON_S5_RESUME 0x06u
#define BOOT_ON_S2_RESUME 0x10u
#define BOOT_ON_S3_RESUME 0x11u
#define BOOT_ON_FLASH_UPDATE 0x12u
#define BOOT_IN_RECOVERY_MODE 0x20u

/* UEFI memory types. */
#define EfiReservedMemoryType 0u
#define EfiLoaderCode 1u
#define EfiLoaderData 2u
#define EfiBootServicesCode 3u
#define EfiBootServicesData 4u
#define EfiRuntimeServicesCode 5u
#define EfiRuntimeServicesData 6u
#define EfiConventionalMemory 7u
#define EfiUnusableMemory 8u
#define EfiACPIReclaimMemory 9u
#define EfiACPIMemoryNVS 10u
#define EfiMemoryMappedIO 11u
#define EfiMemoryMappedIOPortSpace 12u
#define EfiPalCode 13u
#define EfiMaxMemoryType 14u

/* Vendor GUID of the variables the UEFI specification defines. */
#define EFI_GLOBAL_VARIABLE_GUID \
  EFI_GUID_INIT(0x8BE4DF61, 0x93CA, 0x11D2, 0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C)

/* UEFI variable attributes. */
#define EFI_VARIABLE_NON_VOLATILE 0x00000001u
#define EFI_VARIABLE_BOOTSERVICE_ACCESS 0x00000002u
#define EFI_VARIABLE_RUNTIME_ACCESS 0x00000004u
#define EFI_VARIABLE_HARDWARE_ERROR_RECORD 0x00000008u
#define EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS 0x00000010u
#define EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS 0x00000020u

#endif /* EFI_TYPES_H_ */
