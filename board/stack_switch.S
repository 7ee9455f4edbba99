# Loads a new stack pointer and calls a routine on it with the Microsoft
# calling convention, as the firmware's SwitchStack does on the board.
#   board_switch_stack(entry %rdi, context1 %rsi, context2 %rdx, context3 %rcx, new_stack %r8)
    .text
    .globl board_switch_stack
    .type board_switch_stack, @function
board_switch_stack:
    .cfi_startproc
    # The frames of the new stack end here: debuggers unwind no further.
    .cfi_undefined %rip
    movq %rdi, %rax
    movq %r8, %r11
    movq %rcx, %r8          # context3 -> third argument
    movq %rsi, %rcx         # context1 -> first argument; context2 stays in %rdx
    movq %r11, %rsp
    andq $-16, %rsp
    subq $32, %rsp          # home space of the four register arguments
    xorl %ebp, %ebp         # end of the frame chain for debuggers
    callq *%rax
    movq %rax, %rdi         # the routine should never return: tell the board
    callq board_stack_entry_returned
    ud2
    .cfi_endproc
    .size board_switch_stack, .-board_switch_stack
    .section .note.GNU-stack,"",@progbits
