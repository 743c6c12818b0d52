/* The launcher's entry point on x86-64 GNU/Linux, in place of the C
   library's start file: it calls __libc_start_main by its oldest version
   (GLIBC_2.2.5), so that the launcher loads on C libraries older than the
   one it was linked against and can say itself which version the program
   it carries needs. The program's constructors run through
   zd_start_init (start_libc.c), which old and new C libraries both call. */
	.text
	.globl	_start
	.type	_start, @function
_start:
	.cfi_startproc
	.cfi_undefined rip
	xorl	%ebp, %ebp		/* the outermost frame */
	movq	%rdx, %r9		/* the dynamic loader's termination function */
	popq	%rsi			/* argc */
	movq	%rsp, %rdx		/* argv */
	andq	$~15, %rsp		/* the ABI's stack alignment */
	pushq	%rax			/* keeps it after the next push */
	pushq	%rsp			/* the end of the stack */
	xorl	%r8d, %r8d		/* fini: none, the loader runs the destructors */
	leaq	zd_start_init(%rip), %rcx
	movq	main@GOTPCREL(%rip), %rdi
	call	*zd_libc_start_main@GOTPCREL(%rip)
	hlt
	.cfi_endproc
	.size	_start, .-_start

	.symver	zd_libc_start_main, __libc_start_main@GLIBC_2.2.5

/* What the C library's start file defines besides _start: the marker of
   the stdio interface the program was built for, and the start of data. */
	.section .rodata
	.globl	_IO_stdin_used
	.type	_IO_stdin_used, @object
	.size	_IO_stdin_used, 4
	.p2align 2
_IO_stdin_used:
	.long	0x20001

	.data
	.globl	__data_start
__data_start:
	.long	0
	.weak	data_start
	data_start = __data_start

	.section .note.GNU-stack, "", @progbits
