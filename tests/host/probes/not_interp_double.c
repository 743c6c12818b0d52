/* Test double: a loadable shared object that is no interpreter library at
   all; it exports none of the interpreter's entry points. */
int zt_not_an_interpreter(void) { return 42; }
