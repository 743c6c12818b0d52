# The part of the setup code of an executable made by `zandrel build` (entry
# "*SETUP-LATE") that only programs loading lib.pm, DynaLoader or XSLoader
# need, compiled in package Zandrel (Zandrel::part) when the first of them
# loads: `use lib` ordering, the DynaLoader bootstrap and XSLoader, both of
# which load shared objects through the XS loader ("*SETUP-XS").
#
# Entry names in the code are written @BFS_NAME_...@ (see setup.pl).

# `use lib` puts its directories in front of @INC; the archive stays first,
# so that a directory beside the executable never shadows a bundled module.
sub keep_hook_first {
    my $import = \&lib::import;
    local $^W = 0;
    *lib::import = sub {
        my @r = &$import;
        # The launcher's hook, or the modules' tree's over it.
        my $first = $hook || \&Zandrel::hook;
        @INC = ($first, grep { !(ref $_ && $_ == $first) } @INC);
        return @r;
    };
}

sub take_over_bootstrap {
    local $^W = 0;
    *DynaLoader::bootstrap = sub {
        my @args = @_;
        my $module = $args[0];
        die "Usage: DynaLoader::bootstrap(module)\n" unless $module;
        my $flags = $module->can('dl_load_flags') ? $module->dl_load_flags : 0;
        return load_xs($module, $flags, @args);
    };
}

# Loads the shared object of an XS module and calls its boot function with
# the rest of the arguments (see "*SETUP-XS").
sub load_xs {
    $Zandrel::xs_ready ||= part('@BFS_NAME_SETUP_XS@');
    goto &xs_load;
}

package XSLoader;

our $VERSION = $Zandrel::xsloader_version;

sub load {
    my $module = caller;
    if (@_) {
        $module = $_[0];
    } else {
        $_[0] = $module;
    }
    my $flags = $module->can('dl_load_flags') ? $module->dl_load_flags : 0;
    return Zandrel::load_xs($module, $flags, @_);
}

sub bootstrap_inherit {
    require DynaLoader;
    goto \&DynaLoader::bootstrap_inherit;
}

package Zandrel;

1;
