# Calls a 64-bit entry point as the long-mode hand-off leaves the processor:
# RBX = the entry point, RCX = its one argument, RAX and RDX clear, the stack
# rounded down to 16 bytes. Unlike the hand-off on the processor, the board
# reserves the 32-byte home space the Microsoft convention gives a callee, so
# a DXE core that returns finds the board's frames intact.
#   board_call_long_mode_entry(entry %rdi, argument %rsi, stack_out %rdx) -> %rax
    .text
    .globl board_call_long_mode_entry
    .type board_call_long_mode_entry, @function
board_call_long_mode_entry:
    .cfi_startproc
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    pushq %rbx
    .cfi_offset %rbx, -24
    movq %rdi, %rbx
    movq %rsi, %rcx
    andq $-16, %rsp
    subq $32, %rsp
    movq %rsp, (%rdx)
    xorl %eax, %eax
    xorl %edx, %edx
    callq *%rbx
    movq -8(%rbp), %rbx
    leave
    .cfi_def_cfa %rsp, 8
    ret
    .cfi_endproc
    .size board_call_long_mode_entry, .-board_call_long_mode_entry
    .section .note.GNU-stack,"",@progbits
