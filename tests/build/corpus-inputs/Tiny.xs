#include "EXTERN.h"
#include "perl.h"
#include "XSUB.h"

MODULE = Tiny		PACKAGE = Tiny

int
add(a, b)
	int a
	int b
    CODE:
	RETVAL = a + b;
    OUTPUT:
	RETVAL
