# The setup code of an executable made by `zandrel build`. The launcher
# evaluates it at compile time, before the first line of the script. The
# build tool puts a table in front of this text that sets:
#
#   $Zandrel::dlext      the shared-object extension ("so")
#   %Zandrel::xs         bundled shared object (entry name under "lib/")
#                        => MD5 of its content
#   %Zandrel::needs      shared object => [the libraries it links against, in
#                        load order: a library's own dependencies first]
#   %Zandrel::shlib      library file name (SONAME, entry under "shlib/")
#                        => MD5 of its content
#   @Zandrel::data       (package, 1 when UTF-8) of the script's DATA handle,
#                        whose text is the entry "*DATA"; empty when none
#   $Zandrel::keep_inc   1: keep the interpreter's own @INC after the archive
#   $Zandrel::warnings   1: the script's #! line asked for -w
#   $Zandrel::xsloader_version   XSLoader's version on the build machine
#
# It must not load any module itself: everything it needs is built into the
# interpreter. It runs inside a string eval whose errors nobody reports, so
# its body reports its own failure on standard error.
package Zandrel;

our ($dlext, %xs, %needs, %shlib, @data, $keep_inc, $warnings, $xsloader_version);
our $exe = Zandrel::exe();
our $clean = defined INC('*CLEAN');
our %shlib_loaded;   # library file name => path it was loaded from
our $hook;

# Where a message of ours points: the caller of XSLoader::load or of
# bootstrap, as Carp's croak would say it.
sub fail {
    my ($msg, $level) = @_;
    my @c = caller($level || 2);
    $msg .= @c ? " at $c[1] line $c[2].\n" : "\n";
    die $msg;
}

# Serves "lib/NAME" from the archive. The text comes back in the
# prepended-source form (a scalar reference and nothing else), so that no
# file handle and no PerlIO layer module is needed. %INC and the line
# directive give the module a stable name under the executable's path.
my $plain_path = $exe !~ /["\n]/;
$hook = sub {
    my $name = $_[1];
    my $src = INC("lib/$name");
    return unless defined $src;
    my $path = "$exe/lib/$name";
    $INC{$name} = $path;
    my $head = '';
    $head = "UNITCHECK { Zandrel::keep_hook_first() }\n" if $name eq 'lib.pm';
    $head = "UNITCHECK { Zandrel::take_over_bootstrap() }\n" if $name eq 'DynaLoader.pm';
    $head .= "#line 1 \"$path\"\n" if $plain_path;
    return \"$head$src";
};

# `use lib` puts its directories in front of @INC; the archive stays first,
# so that a directory beside the executable never shadows a bundled module.
sub keep_hook_first {
    my $import = \&lib::import;
    local $^W = 0;
    *lib::import = sub {
        my @r = &$import;
        @INC = ($hook, grep { !(ref $_ && $_ == $hook) } @INC);
        return @r;
    };
}

sub take_over_bootstrap {
    local $^W = 0;
    *DynaLoader::bootstrap = sub {
        my @args = @_;
        my $module = $args[0];
        fail("Usage: DynaLoader::bootstrap(module)") unless $module;
        my $flags = $module->can('dl_load_flags') ? $module->dl_load_flags : 0;
        return load_xs($module, $flags, @args);
    };
}

# Writes the archive entry to DIR/xs-MD5/BASE unless a whole copy is there
# already, and returns the path. DIR is the shared temporary root, or the
# per-process directory in clean mode. The file is written under a
# temporary name, every step checked, and renamed into place, so a file at
# the final path is always complete.
sub extract {
    my ($entry, $sum, $base) = @_;
    my $root = Zandrel::get_temp_dir($clean ? 1 : 0);
    my $dir = "${root}xs-$sum";
    my $path = "$dir/$base";
    return $path if -f $path;
    mkdir($dir, 0700) or -d $dir or fail("Can't create directory $dir: $!", 3);
    my $data = INC($entry);
    fail("Can't extract $entry from $exe", 3) unless defined $data;
    my $tmp = "$path.$$.tmp";
    my $fh;
    if (!(open($fh, '>', $tmp) && binmode($fh) && (print {$fh} $data) && close($fh))) {
        my $err = "$!";
        close($fh) if $fh;
        unlink($tmp);
        fail("Can't write $path: $err", 3);
    }
    if (!rename($tmp, $path)) {
        my $err = "$!";
        unlink($tmp);
        fail("Can't write $path: $err", 3) unless -f $path;
    }
    return $path;
}

sub boot_dynaloader {
    return if defined &DynaLoader::dl_error;
    DynaLoader::boot_DynaLoader('DynaLoader');
}

sub load_shlib {
    my $name = shift;
    return if $shlib_loaded{$name};
    my $path = extract("shlib/$name", $shlib{$name}, $name);
    my $ref = DynaLoader::dl_load_file($path, 0x01)
        or fail("Can't load '$path': " . DynaLoader::dl_error(), 3);
    Zandrel::dl_reg($ref);
    push @DynaLoader::dl_librefs, $ref;
    $shlib_loaded{$name} = $path;
}

# Loads the shared object of an XS module and calls its boot function with
# @args, the way XSLoader::load and DynaLoader::bootstrap do: from the
# archive when it holds the object, else from a directory of @INC.
sub load_xs {
    my ($module, $flags, @args) = @_;
    boot_dynaloader();
    my @parts = split /::/, $module;
    my $fname = "$parts[-1].$dlext";
    my $rel = join('/', 'auto', @parts, $fname);
    my $file;
    if (defined $xs{$rel}) {
        load_shlib($_) for @{ $needs{$rel} || [] };
        $file = extract("lib/$rel", $xs{$rel}, $fname);
    } else {
        for my $d (@INC) {
            next if ref $d;
            if (-f "$d/$rel") {
                $file = "$d/$rel";
                last;
            }
        }
        fail("Can't locate loadable object for module $module in \@INC "
             . "(\@INC contains: @INC)") unless defined $file;
    }
    my $ref = DynaLoader::dl_load_file($file, $flags)
        or fail("Can't load '$file' for module $module: " . DynaLoader::dl_error());
    Zandrel::dl_reg($ref);
    push @DynaLoader::dl_librefs, $ref;
    (my $bootname = "boot_$module") =~ s/\W/_/g;
    my $boot = DynaLoader::dl_find_symbol($ref, $bootname)
        or fail("Can't find '$bootname' symbol in $file");
    push @DynaLoader::dl_modules, $module;
    push @DynaLoader::dl_shared_objects, $file;
    my $xsub = DynaLoader::dl_install_xsub("${module}::bootstrap", $boot, $file);
    return &$xsub(@args);
}

# The script's DATA handle, over the text that followed its __DATA__ or
# __END__ line. A tied handle needs no XS layer; it reads like the file
# handle perl would give (lines by $/, paragraph and record modes, read,
# getc, eof, tell, seek) but has no file descriptor.
package Zandrel::DATA;

sub TIEHANDLE {
    my ($class, $text) = @_;
    return bless { text => $text, pos => 0, lines => 0 }, $class;
}

sub next_record {
    my $s = shift;
    my $len = length $s->{text};
    my $p = $s->{pos};
    return undef if $p >= $len;
    my $rs = $/;
    my $end;
    if (!defined $rs) {
        $end = $len;
    } elsif (ref $rs) {
        $end = $p + ${$rs};
    } elsif ($rs eq '') {
        $p++ while $p < $len && substr($s->{text}, $p, 1) eq "\n";
        return undef if $p >= $len;
        my $i = index($s->{text}, "\n\n", $p);
        $end = $i < 0 ? $len : $i + 2;
        my $skip = $end;
        $skip++ while $skip < $len && substr($s->{text}, $skip, 1) eq "\n";
        my $r = substr($s->{text}, $p, $end - $p);
        $s->{pos} = $skip;
        return $r;
    } else {
        my $i = index($s->{text}, $rs, $p);
        $end = $i < 0 ? $len : $i + length $rs;
    }
    $end = $len if $end > $len;
    $s->{pos} = $end;
    return substr($s->{text}, $p, $end - $p);
}

sub READLINE {
    my $s = shift;
    if (wantarray) {
        my @r;
        while (defined(my $r = next_record($s))) {
            push @r, $r;
        }
        $s->{lines} += @r;
        $. = $s->{lines};
        return @r;
    }
    my $r = next_record($s);
    $. = ++$s->{lines} if defined $r;
    return $r;
}

sub GETC {
    my $s = shift;
    return undef if $s->{pos} >= length $s->{text};
    return substr($s->{text}, $s->{pos}++, 1);
}

sub READ {
    my $s = shift;
    my $buf = \$_[0];
    my (undef, $len, $off) = @_;
    $off = 0 unless defined $off;
    $$buf = '' unless defined $$buf;
    $off += length $$buf if $off < 0;
    $$buf .= "\0" x ($off - length $$buf) if $off > length $$buf;
    my $chunk = $s->{pos} < length $s->{text} ? substr($s->{text}, $s->{pos}, $len) : '';
    $s->{pos} += length $chunk;
    substr($$buf, $off) = $chunk;
    return length $chunk;
}

sub EOF { my $s = shift; return $s->{pos} >= length $s->{text} }
sub TELL { return $_[0]{pos} }
sub SEEK {
    my ($s, $pos, $whence) = @_;
    $pos += $s->{pos} if $whence == 1;
    $pos += length $s->{text} if $whence == 2;
    return 0 if $pos < 0;
    $s->{pos} = $pos;
    return 1;
}
sub BINMODE { return 1 }
sub FILENO { return undef }
sub CLOSE { my $s = shift; $s->{pos} = length $s->{text}; return 1 }
sub WRITE { return 0 }
sub PRINT { return 0 }
sub PRINTF { return 0 }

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

if (!eval {
    $INC{'XSLoader.pm'} = "$exe/lib/XSLoader.pm";
    if (@data) {
        my $text = INC('*DATA');
        if (defined $text) {
            utf8::decode($text) if $data[1];
            tie *{"$data[0]::DATA"}, 'Zandrel::DATA', $text;
        }
    }
    @INC = $keep_inc ? ($hook, @INC) : ($hook);
    $^W = 1 if $warnings;
    $! = 0;
    1;
}) {
    print STDERR "zandrel: setup failed: $@";
}
