/* SwitchStack (EntryPoint, Context1, Context2, Context3, NewStack), cdecl:
   loads the stack pointer with NewStack and calls EntryPoint (Context1,
   Context2, Context3) there. The call site is 16-byte aligned, as the i386
   System V ABI asks. Nothing returns to the old stack. */
    .text
    .globl SwitchStack
    .type SwitchStack, @function
SwitchStack:
    movl 4(%esp), %eax
    movl 8(%esp), %ecx
    movl 12(%esp), %edx
    movl 16(%esp), %esi
    movl 20(%esp), %esp
    subl $4, %esp
    pushl %esi
    pushl %edx
    pushl %ecx
    call *%eax
    call CpuDeadLoop
    .size SwitchStack, . - SwitchStack

    .section .note.GNU-stack, "", @progbits
