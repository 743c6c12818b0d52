package Local::Late;
# Loaded only at run time, through a module name in a variable.
use strict;
use warnings;
use Text::Wrap qw(wrap);

sub answer {
    local $Text::Wrap::columns = 20;
    return wrap('', '  ', "Local::Late answers with a wrapped line of text");
}

1;
