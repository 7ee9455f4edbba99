/* The first code the processor runs: the reset vector at 0xFFFFFFF0, the
   switch from real mode to 32-bit flat protected mode, and SEC's stack in
   the temporary RAM. Interrupts stay disabled from here to the DXE core. */
#include "qemu/q35_platform.h"

#define CR0_PE 0x00000001
#define CR0_NW_CD 0x60000000

    .section .text.real_mode, "ax"
    .code16
real_mode_entry:
    cli
    cld
    /* The reset segment's base is Q35_SEC_BASE: the descriptor is reached
       by its offset from there (the linker script computes it). */
    lgdtl %cs:gdt_descriptor_offset
    movl %cr0, %eax
    andl $~CR0_NW_CD, %eax      /* caches on */
    orl $CR0_PE, %eax
    movl %eax, %cr0
    ljmpl $Q35_CODE_SELECTOR, $protected_mode_entry

    .code32
protected_mode_entry:
    movw $Q35_DATA_SELECTOR, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %ss
    movw %ax, %fs
    movw %ax, %gs
    movl $(Q35_STACK_BASE + Q35_STACK_SIZE), %esp
    call SecStartup
halt:
    cli
    hlt
    jmp halt

/* Flat segments. The long-mode hand-off needs a data segment at 0x30 and a
   64-bit code segment at 0x38. The accessed bits are set, so the processor
   never writes to the table in flash. */
    .section .rodata.gdt, "a"
    .p2align 3
gdt:
    .quad 0
    .quad 0x00CF93000000FFFF    /* 0x08: data, 4 GiB */
    .quad 0x00CF9B000000FFFF    /* 0x10: 32-bit code, 4 GiB */
    .quad 0, 0, 0
    .quad 0x00CF93000000FFFF    /* 0x30: data, 4 GiB */
    .quad 0x00AF9B000000FFFF    /* 0x38: 64-bit code */
gdt_end:
    .globl gdt_descriptor
gdt_descriptor:
    .word gdt_end - gdt - 1
    .long gdt

/* One 16-byte stub per exception vector: each pushes a zero where the
   processor pushes no error code, then its vector, and goes on to
   SecException (Vector, ErrorCode, Eip). */
    .text
    .code32
    .p2align 4
    .globl SecExceptionStubs
SecExceptionStubs:
    .irp vector, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
    .p2align 4
    .if (\vector != 8) && ((\vector < 10) || (\vector > 14)) && (\vector != 17) && (\vector != 21) && (\vector != 29) && (\vector != 30)
    pushl $0
    .endif
    pushl $\vector
    jmp exception_common
    .endr
exception_common:
    call SecException
    jmp halt

    .section .reset_vector, "ax"
    .code16
    .globl reset_vector
reset_vector:
    jmp real_mode_entry

    .section .note.GNU-stack, "", @progbits
