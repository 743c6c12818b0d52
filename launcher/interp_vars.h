// What the host needs from the interpreter beyond its exported functions:
// the interpreter variables of the native-function frame, the few value
// fields that the native functions read or set, the library's platform
// initialisation, and the check that a library matches the interpreter
// layout the launcher was built for. Each platform implements this in its
// own directory (posix/interp_vars.cpp) with the interpreter's headers;
// nothing here calls into the library except through interp_api.
#pragma once

#include <stddef.h>
#include <stdint.h>

/* ---- interpreter variables (interp: the current interpreter) ---------- */

/* The library's current interpreter (its context), or null. Needs the
   library checked by interp_layout_check. */
void *interp_current_context(void);

/* Addresses of the argument-stack pointer, base and limit. An entry of the
   stack is a value pointer (void *). */
void ***interp_stack_sp_ptr(void *interp);
void ***interp_stack_base_ptr(void *interp);
void ***interp_stack_max_ptr(void *interp);

/* Address of the mark-stack pointer. */
int32_t **interp_markstack_ptr_ptr(void *interp);

/* The interpreter's own undefined value. */
void *interp_sv_undef(void *interp);

/* Address of the string-eval sequence number (the N of "(eval N)"), or
   null where the binding cannot reach it. */
uint32_t *interp_eval_seq_ptr(void *interp);

/* Keeps what assigning $0 overwrites to argv[0]'s own bytes. Once
   perl_parse has begun, the interpreter takes as $0's area argv[0] with the
   vector's strings that seem to follow it in memory and, from Perl 5.40 on
   (for embedders too), the environment's strings when the first one lies
   within a word of that end. The vector the launcher passes holds argv[0]
   and texts of its own, so whatever lies between argv[0] and the
   environment is the process's other arguments, which a $0 would blank
   from its command line. Needs perl_parse begun (its registration hook);
   nothing where the binding cannot reach the interpreter's vector. */
void interp_keep_dollar0_in_argv0(void *interp);

/* ---- values ------------------------------------------------------------- */

/* The string buffer and length of sv when it holds a usable string of its
   own (string flag set, no get-magic), else null (the caller then asks
   Perl_sv_2pv). */
const char *interp_sv_string(void *sv, size_t *len);

/* 1 with *value set when sv holds a usable integer of its own (integer flag
   set, no get-magic), else 0 (the caller then asks Perl_sv_2iv). */
int interp_sv_integer(void *sv, intptr_t *value);

/* The string buffer of a value made by Perl_newSV. */
char *interp_sv_buffer(void *sv);

/* Marks the first len bytes of sv's buffer as its string: sets the current
   length, stores a NUL at position len and turns the string flags on. */
void interp_sv_set_string(void *sv, size_t len);

/* ---- the native @INC hook and the setup code's parts ------------------- */

/* 1 where the binding offers the functions below (the structure binding);
   0 where it does not, and they are never called. */
int interp_offers_hook(void);

/* $INC{name} = a new string holding path (name: len bytes, UTF-8 when
   utf8 is set). */
void interp_inc_store(void *interp, const char *name, size_t len, int utf8, const char *path);

/* A new temporary reference to sv, a temporary value that the reference
   then keeps. */
void *interp_mortal_ref(void *interp, void *sv);

/* A new temporary reference to a glob whose handle reads the len bytes at
   text (malloc'd) as perl reads a file: through its own buffered reading,
   with no filter between. The handle owns text from then on and frees it
   when perl closes it (at the end of the module's compilation, or later
   for a module's DATA handle, which tells and seeks from start, where the
   module's own bytes begin). Null, with text still the caller's, where the
   library lacks what such a handle needs. */
void *interp_source_handle(void *interp, char *text, size_t len, size_t start);

/* Evaluates code (NUL-terminated) as a string eval in scalar context with
   $^W off, as `local $^W = 0; eval $code` does. Null when it succeeded,
   else the error ($@). */
void *interp_eval_text(void *interp, const char *code);

/* Whether sv's string is flagged UTF-8. */
int interp_sv_utf8(void *sv);

/* @INC = (\&cv, @INC) when keep is set, else @INC = (\&cv): a new
   reference to the code value cv first. */
void interp_inc_put_first(void *interp, void *cv, int keep);

/* $^W = 1, as that assignment sets it (not under -W or -X). */
void interp_warnings_on(void *interp);

/* 1 when %INC has the key name (len bytes, UTF-8 when utf8 is set). */
int interp_inc_has(void *interp, const char *name, size_t len, int utf8);

/* 1 while code inside an eval (a block, a string, or a file that one of
   them requires) runs or compiles: a die there is caught; 0 otherwise. */
int interp_in_eval(void *interp);

/* Sets the scalar variable name (made when missing, as a name used more
   than once, so that -w never calls it a typo; "\030" is $^X) to a copy
   of text. */
void interp_set_string_var(void *interp, const char *name, const char *text);

/* ---- library life ------------------------------------------------------- */

/* The library's platform initialisation, once, before perl_alloc; it may
   change the three variables. Needs interp_api resolved. */
void interp_platform_init(int *argc, char ***argv, char ***env);

/* The library's platform clean-up, once, after perl_free. */
void interp_platform_term(void);

/* After perl_construct: how thoroughly perl_destruct tears down. The
   process ends right after the teardown, so the interpreter's own memory is
   left to the exit, as the stand-alone perl does (END blocks and object
   destructors still run, and output is still flushed). */
void interp_after_construct(void *interp);

/* After a perl_parse that failed: perl_destruct runs the END blocks that
   were compiled, as the stand-alone perl does after a compile error. */
void interp_end_blocks_at_teardown(void *interp);

/* Whether library (loaded, interp_api resolved) was built for the version
   and interpreter layout that the launcher was built for. 1 when it was;
   0 with a short explanation in why (size bytes, NUL-terminated). */
int interp_layout_check(void *library, char *why, size_t size);

/* "VERSION ARCHNAME" of the perl the launcher was built for ("5.NN.N
   x86_64-linux-gnu-thread-multi"), as the build tool stores it in the
   archive; null where the binding does not know it. */
const char *interp_expected_identity(void);

/* "Perl 5.NN": the interpreter the launcher was built for, for messages. */
const char *interp_expected_name(void);
