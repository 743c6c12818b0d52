# The XS loader of an executable made by `zandrel build` (entry
# "*SETUP-XS"), compiled in package Zandrel by the setup code when the first
# XS module loads. The build tool puts this table in front of it:
#
#   $Zandrel::dlext      the shared-object extension ("so")
#   %Zandrel::xs         bundled shared object (entry name under "lib/")
#                        => MD5 of its content
#   %Zandrel::needs      shared object => [the libraries it links against, in
#                        load order: a library's own dependencies first]
#   %Zandrel::shlib      library file name (SONAME, entry under "shlib/")
#                        => MD5 of its content
our ($dlext, %xs, %needs, %shlib);
our %shlib_loaded;   # library file name => path it was loaded from
# Clean mode: shared objects go to the per-process directory.
our $clean = defined INC('@BFS_NAME_CLEAN@');

# Where a message of ours points: the caller of XSLoader::load or of
# bootstrap, as Carp's croak would say it.
sub fail {
    my ($msg, $level) = @_;
    my @c = caller($level || 2);
    $msg .= @c ? " at $c[1] line $c[2].\n" : "\n";
    die $msg;
}

# Makes sure DIR/xs-MD5/BASE holds the archive entry, and returns the path
# to load it from and the path to show. DIR is the shared temporary root,
# or the per-process directory in clean mode. A file is written under a
# temporary name and renamed into place, so a file at the final path is
# always complete. Where the launcher keeps the temporary root by
# descriptor it does the work (Zandrel::temp_file): every step goes through
# its handle of the checked root, so no rename above the root can put
# another file in place. Elsewhere (Windows) the root is a path, and so is
# every step here.
sub extract {
    my ($entry, $sum, $base) = @_;
    if (defined &Zandrel::temp_file) {
        my ($path, $shown) = Zandrel::temp_file($entry, "xs-$sum", $base, $clean ? 1 : 0);
        fail($shown, 4) unless defined $path;
        return ($path, $shown);
    }
    my $root = Zandrel::get_temp_dir($clean ? 1 : 0);
    my $dir = "${root}xs-$sum";
    my $path = "$dir/$base";
    return ($path, $path) if -f $path;
    mkdir($dir, 0700) or -d $dir or fail("Can't create directory $dir: $!", 4);
    my $data = INC($entry);
    fail("Can't extract $entry from $exe", 4) unless defined $data;
    my $tmp = "$path.$$.tmp";
    my $fh;
    if (!(open($fh, '>', $tmp) && binmode($fh) && (print {$fh} $data) && close($fh))) {
        my $err = "$!";
        close($fh) if $fh;
        unlink($tmp);
        fail("Can't write $path: $err", 4);
    }
    if (!rename($tmp, $path)) {
        my $err = "$!";
        unlink($tmp);
        fail("Can't write $path: $err", 4) unless -f $path;
    }
    return ($path, $path);
}

# Loads the archive entry ENTRY (its MD5 SUM, file name BASE) with FLAGS;
# returns the handle (or nothing) and the path to show. A file that the
# system refuses to map executable (a temporary root on a noexec file
# system; a memory file where those may not be executable) is provided
# once more in the launcher's other form and loaded from there.
# Each path is given back to the launcher once loaded from
# (Zandrel::temp_file_loaded), which then closes the descriptor that names
# it, if any.
sub load_entry {
    my ($entry, $sum, $base, $flags) = @_;
    my ($path, $shown) = extract($entry, $sum, $base);
    my $ref = DynaLoader::dl_load_file($path, $flags);
    my @done = ($path);
    if (!$ref && defined &Zandrel::temp_file_again) {
        my @again = Zandrel::temp_file_again($entry, "xs-$sum", $base, $clean ? 1 : 0, $path,
                                             DynaLoader::dl_error());
        if (@again) {
            fail($again[1], 3) unless defined $again[0];
            ($path, $shown) = @again;
            $ref = DynaLoader::dl_load_file($path, $flags);
            push @done, $path;
        }
    }
    if (defined &Zandrel::temp_file_loaded) {
        Zandrel::temp_file_loaded($_) for @done;
    }
    return ($ref, $shown);
}

sub boot_dynaloader {
    return if defined &DynaLoader::dl_error;
    DynaLoader::boot_DynaLoader('DynaLoader');
}

sub load_shlib {
    my $name = shift;
    return if $shlib_loaded{$name};
    my ($ref, $shown) = load_entry("shlib/$name", $shlib{$name}, $name, 0x01);
    $ref or fail("Can't load '$shown': " . DynaLoader::dl_error(), 3);
    Zandrel::dl_reg($ref);
    push @DynaLoader::dl_librefs, $ref;
    $shlib_loaded{$name} = $shown;
}

# Loads the shared object of an XS module and calls its boot function with
# @args, the way XSLoader::load and DynaLoader::bootstrap do: from the
# archive when it holds the object, else from a directory of @INC. The
# setup code's load_xs comes here.
sub xs_load {
    my ($module, $flags, @args) = @_;
    boot_dynaloader();
    my @parts = split /::/, $module;
    my $fname = "$parts[-1].$dlext";
    my $rel = join('/', 'auto', @parts, $fname);
    my ($file, $shown, $ref);
    if (defined $xs{$rel}) {
        load_shlib($_) for @{ $needs{$rel} || [] };
        ($ref, $shown) = load_entry("lib/$rel", $xs{$rel}, $fname, $flags);
    } else {
        for my $d (@INC) {
            next if ref $d;
            if (-f "$d/$rel") {
                $file = $shown = "$d/$rel";
                last;
            }
        }
        fail("Can't locate loadable object for module $module in \@INC "
             . "(\@INC contains: @INC)") unless defined $file;
        $ref = DynaLoader::dl_load_file($file, $flags);
    }
    $ref or fail("Can't load '$shown' for module $module: " . DynaLoader::dl_error());
    Zandrel::dl_reg($ref);
    push @DynaLoader::dl_librefs, $ref;
    (my $bootname = "boot_$module") =~ s/\W/_/g;
    my $boot = DynaLoader::dl_find_symbol($ref, $bootname)
        or fail("Can't find '$bootname' symbol in $shown");
    push @DynaLoader::dl_modules, $module;
    push @DynaLoader::dl_shared_objects, $shown;
    my $xsub = DynaLoader::dl_install_xsub("${module}::bootstrap", $boot, $shown);
    return &$xsub(@args);
}
