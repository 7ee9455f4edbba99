// The platform's fixed early work: hook list A runs at the first core entry,
// hook list B at the second, each hook called like a PEIM entry point. The
// lists name hooks of every subsystem, so they sit above all of them; only
// the core's entry runs them whole.
#pragma once

#include "pei_services.h"

extern "C" {
[[nodiscard]] EFI_STATUS EFIAPI RunPreMemoryHooks(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);
[[nodiscard]] EFI_STATUS EFIAPI RunPostMemoryHooks(EFI_PEI_FILE_HANDLE FileHandle,
                                                   CONST EFI_PEI_SERVICES **PeiServices);
}

// A hook of a list, and its name for a debug agent.
struct PLATFORM_HOOK {
  EFI_PEIM_ENTRY_POINT2 Routine;
  CONST CHAR8 *Name;
};

// The lists, as a debug agent hears them named.
inline constexpr UINT32 PEI_HOOK_LIST_PRE_MEMORY = 1;   // list A
inline constexpr UINT32 PEI_HOOK_LIST_POST_MEMORY = 2;  // list B

// What a debug agent hears of each hook, numbered beside the core's events
// (core/debug_events.h). A failing hook does not stop its list: its return
// says what it failed with.
enum : UINT32 {
  PEI_DEBUG_EVENT_HOOK_STARTED = 14,   // PEI_DEBUG_HOOK_STARTED, then the hook's name
  PEI_DEBUG_EVENT_HOOK_RETURNED = 15,  // PEI_DEBUG_HOOK_RETURNED
};

inline constexpr UINT32 PEI_DEBUG_MAX_HOOK_NAME = 48;

struct PEI_DEBUG_HOOK_STARTED {
  UINT32 List;
  UINT32 Position;  // from 1
  UINT64 Routine;
  UINT32 NameLength;  // bytes of name that follow the record, no terminator
  UINT32 Reserved;
};
static_assert(sizeof(PEI_DEBUG_HOOK_STARTED) == 24);

struct PEI_DEBUG_HOOK_RETURNED {
  UINT32 List;
  UINT32 Position;
  UINT32 Status;
  UINT32 Reserved;
};
static_assert(sizeof(PEI_DEBUG_HOOK_RETURNED) == 16);

// Calls every hook of Hooks, ended by a NULL routine, with the same two
// arguments. A debug agent hears of each start and return, told which List
// it is; a hook that fails does not stop the list.
VOID RunHooks(UINT32 List, CONST PLATFORM_HOOK *Hooks, EFI_PEI_FILE_HANDLE FileHandle,
              CONST EFI_PEI_SERVICES **PeiServices);

// The part of hook list A up to the data store, which it runs last: the
// platform data, the LPC decode and the CPU I/O and PCI configuration a boot
// has when the data store starts. The NVRAM set-up, next in the list, reads
// the store, so a tool that shows either starts from here. Returns what the
// data store's hook returned.
[[nodiscard]] EFI_STATUS RunPreMemoryHooksUpToDataStore(EFI_PEI_FILE_HANDLE FileHandle,
                                                        CONST EFI_PEI_SERVICES **PeiServices);

extern CONST PLATFORM_HOOK gPreMemoryHooks[];
extern CONST PLATFORM_HOOK gPostMemoryHooks[];
