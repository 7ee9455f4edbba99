/* FarJumpToLongMode (CodeSelector, DataSelector, EntryPoint, Argument),
   cdecl, with paging, PAE and EFER.LME on (compatibility mode): a far jump
   through the 64-bit code segment, then in 64-bit mode RBX = EntryPoint and
   RCX = Argument (zero-extended; the upper halves of the registers are
   undefined after the switch), RAX and RDX clear, DS, ES and SS =
   DataSelector, RSP rounded down to 16 bytes where it is, and a call of the
   entry point without any room reserved for it. Nothing returns. */
    .text
    .code32
    .globl FarJumpToLongMode
    .type FarJumpToLongMode, @function
FarJumpToLongMode:
    jmp 1f
1:
    movzwl 4(%esp), %eax
    movzwl 8(%esp), %esi
    movl 12(%esp), %ebx
    movl 16(%esp), %ecx
    pushl %eax
    pushl $long_mode
    lret

    .code64
long_mode:
    movl %ebx, %ebx
    movl %ecx, %ecx
    xorl %eax, %eax
    xorl %edx, %edx
    movw %si, %ds
    movw %si, %es
    movw %si, %ss
    movl %esp, %esp
    andq $-16, %rsp
    callq *%rbx
2:
    cli
    hlt
    jmp 2b
    .size FarJumpToLongMode, . - FarJumpToLongMode

    .section .note.GNU-stack, "", @progbits
