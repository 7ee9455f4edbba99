/*
 * The status code values this firmware and its sample modules report, named
 * once: the POST code and status code tables key on these names, and the
 * reporters report them. A value holds its class in bits 24-31, its
 * subclass in bits 16-23 and its operation in bits 0-15, where operations
 * from 0x1000 are the subclass's own and from 0x8000 the platform's. A
 * progress code and an error code may share a number (the PEI core's entry
 * and a DXE core the DXE IPL could not load): the code's type tells them
 * apart.
 */
#ifndef STATUS_CODE_VALUES_H_
#define STATUS_CODE_VALUES_H_

/* Classes and the subclasses used here. */
#define EFI_COMPUTING_UNIT 0x00000000u
#define EFI_SOFTWARE 0x03000000u
#define EFI_COMPUTING_UNIT_MEMORY (EFI_COMPUTING_UNIT | 0x00050000u)
#define EFI_COMPUTING_UNIT_CHIPSET (EFI_COMPUTING_UNIT | 0x00060000u)
#define EFI_SOFTWARE_PEI_CORE (EFI_SOFTWARE | 0x00020000u)
#define EFI_SOFTWARE_PEI_MODULE (EFI_SOFTWARE | 0x00030000u)
#define EFI_SOFTWARE_DXE_CORE (EFI_SOFTWARE | 0x00040000u)
/* The subclass of the core's own services' errors. */
#define PEI_CORE_SERVICES_SUBCLASS (EFI_SOFTWARE | 0x000F0000u)

#define EFI_SUBCLASS_SPECIFIC 0x1000u
#define EFI_OEM_SPECIFIC 0x8000u

/* Progress codes. */
#define PEI_CORE_PC_ENTRY_POINT (EFI_SOFTWARE_PEI_CORE | EFI_SUBCLASS_SPECIFIC | 0x0u)
#define PEI_CORE_PC_HANDOFF_TO_NEXT (EFI_SOFTWARE_PEI_CORE | EFI_SUBCLASS_SPECIFIC | 0x1u) /* the DXE IPL's entry */
#define PEI_MODULE_PC_RECOVERY_AUTO (EFI_SOFTWARE_PEI_MODULE | EFI_SUBCLASS_SPECIFIC | 0x4u)
#define DXE_CORE_PC_ENTRY_POINT (EFI_SOFTWARE_DXE_CORE | EFI_SUBCLASS_SPECIFIC | 0x0u) /* the hand-off */
#define MEMORY_PC_SPD_READ (EFI_COMPUTING_UNIT_MEMORY | EFI_SUBCLASS_SPECIFIC | 0x0u)
#define MEMORY_PC_CONFIGURING (EFI_COMPUTING_UNIT_MEMORY | EFI_SUBCLASS_SPECIFIC | 0x3u)
#define CHIPSET_PC_POST_MEMORY_NORTH_BRIDGE (EFI_COMPUTING_UNIT_CHIPSET | EFI_OEM_SPECIFIC | 0x3u)

/* Error codes. */
#define PEI_CORE_EC_DXEIPL_NOT_FOUND (EFI_SOFTWARE_PEI_CORE | EFI_OEM_SPECIFIC | 0x0u)
#define PEI_CORE_EC_RESET_NOT_AVAILABLE (PEI_CORE_SERVICES_SUBCLASS | EFI_OEM_SPECIFIC | 0x1u)
#define PEI_CORE_EC_MEMORY_NOT_INSTALLED (PEI_CORE_SERVICES_SUBCLASS | EFI_OEM_SPECIFIC | 0x2u)
#define PEI_CORE_EC_MEMORY_INSTALLED_TWICE (PEI_CORE_SERVICES_SUBCLASS | EFI_OEM_SPECIFIC | 0x3u)
/* The switch to permanent memory found no pool for the interrupt table or
   the record's copy there. */
#define PEI_CORE_EC_SWITCH_FAILED (PEI_CORE_SERVICES_SUBCLASS | EFI_OEM_SPECIFIC | 0x4u)
#define DXE_IPL_EC_NO_DXE_CORE (EFI_SOFTWARE_PEI_CORE | EFI_SUBCLASS_SPECIFIC | 0x0u)
#define DXE_IPL_EC_NO_S3_RESUME_PPI (EFI_SOFTWARE_PEI_MODULE | EFI_OEM_SPECIFIC | 0x5u)
#define DXE_IPL_EC_NO_RECOVERY_PPI (EFI_SOFTWARE_PEI_MODULE | EFI_OEM_SPECIFIC | 0x9u)
#define DXE_IPL_EC_RECOVERY_FAILED (EFI_SOFTWARE_PEI_MODULE | EFI_OEM_SPECIFIC | 0xAu)
#define DXE_IPL_EC_S3_RESUME_FAILED (EFI_SOFTWARE_PEI_MODULE | EFI_OEM_SPECIFIC | 0xBu)
#define MEMORY_EC_NONE_DETECTED (EFI_COMPUTING_UNIT_MEMORY | EFI_SUBCLASS_SPECIFIC | 0x9u)
/* The data store found CMOS untrusted and loaded its defaults: a value of
   the platform's own class. */
#define CMOS_DEFAULTS_LOADED 0x92009802u

/* The POST code the core's entry writes before anything else runs, the one
   the progress table gives PEI_CORE_PC_ENTRY_POINT. */
#define POST_CODE_PEI_CORE_ENTRY 0x10u

#endif /* STATUS_CODE_VALUES_H_ */
