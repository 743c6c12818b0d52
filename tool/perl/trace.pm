# The dependency tracer of `zandrel build`. The build tool writes this file
# into a private scratch directory and runs the build machine's perl as
#
#   perl -I<scratch> [-I DIR]... -Mzandrel_trace -c -- SCRIPT         (check)
#   perl -I<scratch> [-I DIR]... -Mzandrel_trace -- SCRIPT ARGS...   (run, -x)
#
# with ZANDREL_TRACE_OUT naming the report file, ZANDREL_TRACE_MODE "check"
# or "run", ZANDREL_TRACE_MODULES the modules of -M (a module of a namespace
# as "REL<TAB>NAMESPACE": one that cannot be loaded is left out with a note,
# not an error) and ZANDREL_TRACE_FILES files to bundle without loading
# them (the debugger), one a line, and for the run ZANDREL_TRACE_CHILDREN
# naming the file where the program's child processes record what they
# load (see "Child processes" below); ZANDREL_TRACE_OWN_DIRS holds the -I
# directories (whose modules are the program's own code, where the loader
# rules look for names), and ZANDREL_TRACE_RULE_NOTES is "0" when the
# notes of the rules that take nothing are not wanted (a build with -x).
# When the script has been compiled (CHECK) or has run (END), the tracer
# completes the list of files the program needs and writes a report of
# tab-separated lines:
#
#   perl VERSION                 the build perl's version ($Config{version})
#   dlext EXT                    the shared-object extension
#   xsloader VERSION             XSLoader's version, kept for the program
#   inc DIR                      each directory of the program's @INC
#   file REL PATH HOW WHY        a file to bundle under REL (@INC-relative);
#                                HOW: load, extra, lazy, static, rule, auto,
#                                child (loaded by a child process of the
#                                run); WHY: where it is named ("FILE line
#                                N"), or empty
#   edge FROM TO                 the text FROM (REL; empty for the script)
#                                names the module TO (REL) in a literal
#                                use/require
#   optional FROM TO             ... an edge that is named only inside evals
#                                (eval blocks, try blocks, string evals)
#   missing REL WHERE            a name that is in no @INC directory, and
#                                where a use/require names it (" (in an
#                                eval)" when only inside evals)
#   loader PATH WHERE TEXT       the file at PATH loads a module by a name
#                                computed at run time (TEXT: "require $c")
#   data PKG OFFSET UTF8         the script's __DATA__/__END__ handle: its
#                                package, the byte offset of the data, 1 when
#                                the handle decodes UTF-8
#   error TEXT                   a -M module that cannot be loaded
#   note TEXT                    something the user should hear about
#
# The tracer must not change what the program sees, so it defines nothing
# outside its own package and loads nothing the program does not load until
# the program has been compiled. (In the run, so that child processes are
# followed, it defines CORE::GLOBAL::fork and adds itself to PERL5OPT for
# the program's children; see "Child processes".)
package zandrel_trace;

# Under -T everything read from outside is tainted; the tracer's own inputs
# and the names it finds are trusted here, on the build machine.
sub untaint { return $_[0] unless ${^TAINT}; my ($v) = $_[0] =~ /\A(.*)\z/s; return $v }

my $out = untaint($ENV{ZANDREL_TRACE_OUT});
my $children_log = untaint($ENV{ZANDREL_TRACE_CHILDREN});
# A perl that the traced program starts again ($^X) finds the tracer through
# PERL5OPT and has no report of its own to write: it is a child.
my $mode = !defined $out ? 'child' : $ENV{ZANDREL_TRACE_MODE} || 'check';
my $main_pid = $$;
my @extra = map { untaint($_) } grep { length } split /\n/, ($ENV{ZANDREL_TRACE_MODULES} || '');
my @seed = map { untaint($_) } grep { length } split /\n/, ($ENV{ZANDREL_TRACE_FILES} || '');
# The directories of the program's own code (the script's, -I): where loads
# by computed names are looked for.
my @own_dirs = map { untaint($_) } grep { length } split /\n/, ($ENV{ZANDREL_TRACE_OWN} || '');
delete @ENV{qw(ZANDREL_TRACE_OUT ZANDREL_TRACE_MODE ZANDREL_TRACE_MODULES ZANDREL_TRACE_FILES ZANDREL_TRACE_OWN)};
my $self_file = __FILE__;
# The tracer's own directory leaves @INC once the tracer is loaded: the
# program sees the @INC it would see without it, and no message of perl's
# ("@INC contains: ...") names it.
my ($self_dir) = $self_file =~ m{\A(.*)/[^/]*\z};
@INC = grep { ref || !defined $self_dir || $_ ne $self_dir } @INC;
my $script = $0;
my @script_stat = stat $script;
my $done = 0;

# Modules that core Perl or other modules load only when a feature is used:
# a trigger (a module already bundled, or a pattern in any bundled text) and
# the modules it brings in. They are loaded here so that their own
# dependencies are traced as well. The rules are data, tool/rules/
# lazy_by_module.rules ([TRIGGER, MODULES...]) and lazy_by_text.rules
# ([PATTERN, [LITERALS], MODULES...]: the literal strings that any match
# must contain, so that the pattern is tried only on a text that holds one
# of them); the build tool writes them, as Perl statements, in place of the
# placeholder line below.
my (@lazy_by_module, @lazy_by_text);
#@ZANDREL_LAZY_RULES@
$_->[0] = qr/$_->[0]/ for @lazy_by_text;

# The rules for run-time loaders (tool/rules/loaders/, and --rules DIR):
# [FAMILY, WHERE, TRIGGER, [TAKE...], WHY, PATTERN or undef]. When the
# trigger is in the build (trigger_active), each TAKE goes in: a module is loaded (so that its own
# dependencies are traced), a namespace "Foo::*" / "Foo::**" stands for the
# modules directly / anywhere below Foo in the @INC directories, and a file
# ("Foo/x*.pm") is bundled without being loaded. With a pattern, the TAKE
# of a rule are taken once for each match in the program's own code, with
# $1..$9 the match's captures.
my @loader_rules;
#@ZANDREL_LOADER_RULES@
my @own_dirs = map { untaint($_) } grep { length } split /\n/, ($ENV{ZANDREL_TRACE_OWN_DIRS} || '');
my $rule_notes = ($ENV{ZANDREL_TRACE_RULE_NOTES} // '1') eq '1';
delete @ENV{qw(ZANDREL_TRACE_OWN_DIRS ZANDREL_TRACE_RULE_NOTES)};
my %startup_inc = map { $_ => 1 } grep { !ref } @INC;
my @always = ('PerlIO', 'PerlIO::scalar');

sub mod2rel {
    my $m = untaint(shift);
    return $m if $m =~ /\.p[lm]\z/ || $m =~ m{/};
    (my $r = $m) =~ s{::}{/}g;
    return "$r.pm";
}

sub find_in_inc {
    my $rel = shift;
    for my $d (@INC) {
        next if ref $d;
        my $p = "$d/$rel";
        return ($d, $p) if -f $p;
    }
    return;
}

# The file that the %INC entry of rel stands for. A module may point an
# entry at another file: Exception::Class marks each class it makes as
# loaded from its own source, also a class that has a file of its own. So
# the value counts only when its path ends in the entry's name; otherwise
# the name is looked for in @INC, and an entry with no file there (a class
# made at run time) has none. A hook's entry is passed on as it is.
sub inc_file {
    my $rel = shift;
    my $v = $INC{$rel};
    return $v if !defined $v || ref $v;
    return $v if $v eq $rel || substr($v, -length($rel) - 1) eq "/$rel";
    my (undef, $p) = find_in_inc($rel);
    return $p;
}

my %file;    # rel => [path, how, why]
my @order;
my %named_at;    # rel => "FILE line N": the first bundled text that names it

sub add_file {
    my ($rel, $path, $how, $why) = @_;
    # A file required by its absolute path (AutoLoader's autosplit.ix and
    # .al files) has that path as its %INC key: it goes under its name
    # relative to the @INC directory it is in, or not at all.
    if ($rel =~ m{\A/}) {
        my ($d) = grep { !ref && index($rel, "$_/") == 0 } @INC;
        return 0 unless defined $d;
        $rel = substr($rel, length($d) + 1);
    }
    return 0 if exists $file{$rel};
    return 0 unless defined $path && !ref $path && -f $path;
    return 0 if $path eq $self_file;
    $file{$rel} = [untaint($path), $how, $why];
    push @order, $rel;
    return 1;
}

# Loads a module into this process so that what it needs is traced too.
# false with the error text when it cannot be loaded.
sub try_load {
    my $rel = mod2rel(shift);
    return 1 if exists $INC{$rel};
    my ($dir) = find_in_inc($rel);
    return (0, "not found in \@INC") unless defined $dir;
    local $@;
    local $SIG{__WARN__} = sub {};
    local $SIG{__DIE__};
    my $ok = eval { local $^W = 0; require $rel; 1 };
    return $ok ? 1 : (0, $@);
}

sub slurp {
    my $p = shift;
    open my $fh, '<', $p or return '';
    binmode $fh;
    local $/;
    my $t = <$fh>;
    return defined $t ? $t : '';
}

# The code of a Perl source text: POD and what follows __END__/__DATA__
# removed (POD leaves its line breaks, so that line numbers stay).
sub code_of {
    my $t = shift;
    $t =~ s/^=[a-zA-Z].*?(?:^=cut\b[^\n]*\n|\z)/"\n" x ($& =~ tr|\n||)/msge;
    $t =~ s/^__(?:END|DATA)__\b.*\z//ms;
    return $t;
}

# What reads code: zd_mask_code (tool/perl/code_scan.pl, put in place of
# the line below by the build tool).
#@ZANDREL_CODE_SCAN@

# Module names in literal use/no/require statements and base/parent lists
# of a masked text (zd_mask_code: no POD, comments, here-documents or plain
# strings; string evals' text as code), each with the offset where it is
# named.
sub static_names {
    my $code = shift;
    my @names;
    # The keyword is matched first and the byte before it checked after, so
    # that the pattern starts with a literal and is fast.
    my $plain = sub { my $at = shift; $at == 0 || substr($code, $at - 1, 1) !~ /[\w:\$\@%&>'-]/ };
    while ($code =~ /(?:use|no|require)\s+([A-Za-z_]\w*(?:::\w+)*)/g) {
        push @names, [$1, $-[0]] if $plain->($-[0]) && $1 !~ /\Av\d+\z/;
    }
    while ($code =~ /(?:require|do)\s*\(?\s*(["'])([\w\/.-]+\.p[lm])\1/g) {
        push @names, [$2, $-[0]] if $plain->($-[0]) && $2 !~ m{^\.\.?/|^/};
    }
    while ($code =~ /\buse\s+(?:base|parent)\s+(?:-norequire\s*,\s*)?(?:qw\s*[\(\[\{\/]([^\)\]\}\/]*)|(["'])([\w:]+)\2)/g) {
        my $at = $-[0];
        push @names, map { [$_, $at] } defined $1 ? split(' ', $1) : $3;
    }
    return @names;
}

# Loads of modules by names computed at run time, in a masked text: each
# with its offset and the words that show it ("require $class").
sub runtime_loads {
    my $code = shift;
    my (@found, $module_load);
    my $var = qr/[\$\@](?:\{|\w|::)/;
    while ($code =~ /(?<![\w:\$\@%&>-])(require\s*\(?\s*$var[^;\n]{0,40}|(?:use|require)\s+\$\w+[^;\n]{0,40}|(?:(?:Module::Runtime|Class::Load|Mojo::Loader)::)?(?:require_module|use_module|use_package_optimistically|load_class|try_load_class|load_optional_class|load_first_existing_class|Module::Load::load|autoload|load)\s*\(?\s*(?:$var|\$)[^;\n]{0,40})/g) {
        my ($at, $text) = ($-[0], $1);
        # A plain "load" is Module::Load's only in a text that uses it.
        next if $text =~ /\A(?:auto)?load\b/ && !($module_load //= $code =~ /\bModule::Load\b/ ? 1 : 0);
        $text =~ s/\s+(?:if|unless|or|and|for|foreach|while|until)\b.*//s;
        $text =~ s/\A([^(]*\((?:[^()]|\([^()]*\))*\)).*/$1/s;
        $text =~ s/[\s;}]+\z//;
        $text =~ s/\s+/ /g;
        push @found, [$at, $text];
    }
    return @found;
}

# Directories that a text adds to @INC when it runs ("unshift @INC, DIR",
# "push @INC, DIR", "use lib DIR", "lib->import(DIR)"), as far as they are
# literal: a string, or a variable that the text sets to a string, with
# $FindBin::Bin (and $Bin, $RealBin) the script's directory. Of those, the
# ones that exist now and are not in @INC yet: what the program requires
# from them is taken from there.
my @runtime_inc;
sub note_runtime_inc {
    my $code = shift;    # masked, strings kept
    my @args;
    while ($code =~ /(?:\b(?:unshift|push)\s*\(?\s*\@INC\s*,|\buse\s+lib\b|\blib\s*->\s*import\s*\(?)([^;]*)/g) {
        push @args, $1;
    }
    return unless @args;
    my ($bin) = do { my $s = $script; $s = readlink $s while -l $s; $s =~ m{\A(.*)/[^/]*\z} ? ($1) : ('.') };
    my %known = map { $_ => 1 } grep { !ref } @INC, @runtime_inc;
    for my $a (@args) {
        my @values;
        while ($a =~ /(["'])((?:\\.|(?!\1).)*)\1|(\$\w+(?:::\w+)*)/g) {
            if (defined $2) {
                push @values, [$2, $1];
            } else {
                my $v = quotemeta $3;
                while ($code =~ /$v\s*=\s*(["'])((?:\\.|(?!\1).)*)\1\s*[;)]/g) { push @values, [$2, $1] }
            }
        }
        for my $value (@values) {
            my ($d, $q) = @$value;
            if ($q eq '"') {
                $d =~ s/\$(?:FindBin::)?(?:Real)?Bin\b|\$\{(?:FindBin::)?(?:Real)?Bin\}/$bin/g;
                next if $d =~ /[\$\@]/;
            }
            $d =~ s{/+\z}{};
            next if !length $d || $known{$d}++ || !-d $d;
            push @runtime_inc, untaint($d);
        }
    }
}

sub find_in_runtime_inc {
    my $rel = shift;
    for my $d (@runtime_inc) {
        return "$d/$rel" if -f "$d/$rel";
    }
    return;
}

# What the loader rules take, and why: rel => "rule FAMILY: WHY".
my %rule_why;
my %rule_fired;     # "rule index" or "rule index\0name": taken already
my %rule_searched;  # "rule index\0text": the text was searched for its pattern
my %rule_regex;     # rule index => its compiled pattern

# The modules of a namespace in the @INC directories: "Foo::*" those
# directly below Foo, "Foo::**" all below it.
sub namespace_modules {
    my $item = shift;
    my ($ns, $deep) = $item =~ /\A(.*)::(\*\*?)\z/ or return;
    $deep = length($deep) == 2;
    (my $base = $ns) =~ s{::}{/}g;
    my %found;
    for my $d (@INC) {
        next if ref $d;
        my @todo = ('');
        while (@todo) {
            my $sub = shift @todo;
            my $dir = "$d/$base$sub";
            opendir(my $dh, $dir) or next;
            for my $e (sort readdir $dh) {
                next if $e =~ /\A\./;
                if ($e =~ /\A(\w+)\.pm\z/ && -f "$dir/$e") {
                    (my $m = "$ns$sub/$1") =~ s{/}{::}g;
                    $found{$m} = 1;
                } elsif ($deep && $e =~ /\A\w+\z/ && -d "$dir/$e") {
                    push @todo, "$sub/$e";
                }
            }
            closedir $dh;
        }
    }
    return sort keys %found;
}

# The @INC-relative files that a file item ("Foo/x*.pm") stands for.
sub rule_files {
    my $item = shift;
    return $item unless $item =~ /\*/;
    my ($dir, $glob) = $item =~ m{\A(.*)/([^/]*)\z} or return;
    (my $re = quotemeta $glob) =~ s/\\\*/.*/g;
    my %found;
    for my $d (@INC) {
        next if ref $d;
        opendir(my $dh, "$d/$dir") or next;
        $found{"$dir/$_"} = 1 for grep { /\A$re\z/ && -f "$d/$dir/$_" } readdir $dh;
        closedir $dh;
    }
    return sort keys %found;
}

# Takes one item of a rule. A module named by the program (from a pattern's
# match) that cannot be had is told to the user.
sub take_rule_item {
    my ($item, $why, $named, $lazy_why, $notes, $rule) = @_;
    if ($item =~ m{/}) {
        my $n = 0;
        for my $rel (rule_files($item)) {
            my (undef, $p) = find_in_inc($rel);
            $rule_why{$rel} //= $why;
            $n += add_file($rel, $p, 'rule', $why) if defined $p;
        }
        return $n;
    }
    my @mods = $item =~ /::\*\*?\z/ ? namespace_modules($item) : ($item);
    for my $m (@mods) {
        my $rel = mod2rel($m);
        next if exists $INC{$rel};
        my %before = map { $_ => 1 } keys %INC;
        my ($ok, $err) = try_load($m);
        if ($ok) {
            $rule_why{$rel} //= $why;
            $lazy_why->{$_} //= "loaded by $m ($why)" for grep { !$before{$_} } keys %INC;
        } elsif (defined $named) {
            $err =~ s/\s+\z//;
            $err =~ s/\n.*//s;
            $err =~ s/ \(\@INC contains:.*//;
            push @$notes, "$rule: $m, named at $named, "
                . ($err eq "not found in \@INC" ? "is in no \@INC directory" : "does not load here ($err)")
                . ": the executable goes without it (-I DIR adds a directory of modules, -M a module)";
        }
    }
    return 0;
}

# Whether the text rel (or the script) is the program's own code: the
# script, a module of a directory given with -I or added to @INC by the
# program itself, or a text that names the module trigger in a literal
# use/require (edges) and lies outside the trigger's top-level namespace
# and Perl's own library.
sub own_text {
    my ($rel, $trigger, $namers, $core_dirs) = @_;
    return 1 if $rel eq "\0script" || own_dir_text($rel);
    # A module of the trigger's own top-level namespace (Encode::Alias for
    # Encode) is the loader's own code, whose names are its tables.
    my ($top) = $trigger =~ m{\A([^/]+?)(?:\.pm\z|/)};
    return 0 if $rel =~ m{\A\Q$top\E(?:\.pm\z|/)};
    # Nor is Perl's own library (core_library_dirs) a program's code.
    my $path = $file{$rel}[0];
    for my $core (@$core_dirs) {
        return 0 if index($path, "$core/") == 0;
    }
    return exists $namers->{$trigger}{$rel};
}

# A rule's item with its captures filled in: "\u", "\l", "\U", "\L" before
# a capture change its case as in Perl; in a module name, a capture's "/"
# becomes "::" and its "-" "_" ("Europe/Paris": Europe::Paris).
sub fill_captures {
    my ($item, $cap) = @_;
    my $module = $item !~ m{/};
    $item =~ s{((?:\\[uUlLE])*)\$([1-9])}{
        my ($esc, $v) = ($1, $cap->[$2 - 1]);
        if ($module) { $v =~ s{/}{::}g; $v =~ tr/-/_/ }
        $v = lc $v if $esc =~ /\\L/;
        $v = uc $v if $esc =~ /\\U/;
        $v = ucfirst $v if $esc =~ /\\u/;
        $v = lcfirst $v if $esc =~ /\\l/;
        $v
    }ge;
    return $item;
}

# Whether a rule's trigger is in the build: loaded (compiling, -M, the -x
# run, another rule) or named in a literal use/require of the program's
# own code. A module that only a library names (often in an optional
# "eval { require X }") does not set rules off.
sub trigger_active {
    my ($trigger, $namers) = @_;
    return 0 unless exists $file{$trigger};
    return 1 if exists $INC{$trigger};
    for my $from (keys %{$namers->{$trigger} || {}}) {
        return 1 if $from eq '' || own_dir_text($from);
    }
    return 0;
}

# Whether the bundled text rel lies in a directory of the program's own
# modules: -I, or one it added to @INC itself.
sub own_dir_text {
    my $rel = shift;
    my $path = $file{$rel}[0];
    for my $d (@own_dirs, grep { !ref && !$startup_inc{$_} } @INC) {
        return 1 if index($path, "$d/") == 0;
    }
    return 0;
}

# Perl's own library directories: archlib and privlib as Config.pm gives
# them (read as text: the tracer loads nothing the program does not), and
# the directory of Config.pm itself (Debian's perl-base).
my @core_library_dirs;
sub core_library_dirs {
    return @core_library_dirs if @core_library_dirs;
    my ($dir, $path) = find_in_inc('Config.pm');
    return unless defined $dir;
    my $text = slurp($path);
    @core_library_dirs = ($dir, map { untaint($_) } $text =~ /^\s*(?:archlibexp|privlibexp)\s*=>\s*'([^']+)'/mg);
    return @core_library_dirs;
}

# The notes of the rules that take nothing ("-"): a loader in the build
# whose rules' patterns found no name in the program's code, which may
# then name its modules where no build can see (a configuration file, a
# variable).
my %rule_matched;    # trigger => a pattern of its rules matched
sub loader_rule_notes {
    my ($edges, $notes) = @_;
    return unless $rule_notes;
    my %namers;
    $namers{$_->[1]}{$_->[0]} = 1 for @$edges;
    for my $rule (@loader_rules) {
        my ($family, $where, $trigger, $take, $what) = @$rule;
        next unless "@$take" eq '-' && !$rule_matched{$trigger} && trigger_active($trigger, \%namers);
        push @$notes, "rule $family: $what";
    }
}

# Applies the loader rules to what is bundled now; true when a file was
# added without being loaded (a loaded one is added from %INC).
sub apply_loader_rules {
    my ($edges, $lazy_why, $notes, $errors) = @_;
    my $added = 0;
    # Who names each module (to => {from => 1}; "" the script), and
    # Perl's own library directories (see own_text).
    my %namers;
    $namers{$_->[1]}{$_->[0]} = 1 for @$edges;
    my @core_dirs = core_library_dirs();
    for my $i (0 .. $#loader_rules) {
        my ($family, $where, $trigger, $take, $what, $pattern) = @{$loader_rules[$i]};
        next if "@$take" eq '-';
        next unless trigger_active($trigger, \%namers);
        my $why = "rule $family: $what";
        if (!defined $pattern) {
            next if $rule_fired{$i}++;
            $added += take_rule_item($_, $why, undef, $lazy_why, $notes, "rule $family") for @$take;
            next;
        }
        if (!exists $rule_regex{$i}) {
            $rule_regex{$i} = eval { qr/$pattern/m };
            if (!defined $rule_regex{$i}) {
                (my $e = $@) =~ s/\s+\z//;
                $e =~ s/\n.*//s;
                push @$errors, "$where: not a Perl regular expression: $e";
            }
        }
        my $re = $rule_regex{$i} or next;
        for my $rel ("\0script", @order) {
            next unless $rel eq "\0script" || $rel =~ /\.p[lm]\z/;
            next if $rule_searched{"$i\0$rel"};
            # (A text that is not the program's own may become so when a
            # text scanned later names the trigger: it is asked again.)
            next unless own_text($rel, $trigger, \%namers, \@core_dirs);
            $rule_searched{"$i\0$rel"} = 1;
            my $code = code_of(slurp($rel eq "\0script" ? $script : $file{$rel}[0]));
            my $shown = $rel eq "\0script" ? $script : $rel;
            while ($code =~ /$re/g) {
                my @cap = map { defined $_ ? $_ : '' } ($1, $2, $3, $4, $5, $6, $7, $8, $9);
                my $line = 1 + (substr($code, 0, $-[0]) =~ tr/\n//);
                $rule_matched{$trigger} = 1;
                for my $item (@$take) {
                    my $name = fill_captures($item, \@cap);
                    next if $rule_fired{"$i\0$name"}++;
                    # A capture that makes no name (a variable, an empty
                    # match) is no literal name.
                    next unless $name =~ m{\A\w+(?:::\w+)*(?:::\*\*?)?\z}
                        || $name =~ m{\A[\w.-]+(?:/[\w.-]+)*/[\w.*-]+\.p[lm]\z};
                    $added += take_rule_item($name, "$why (named at $shown line $line)", "$shown line $line",
                                             $lazy_why, $notes, "rule $family");
                }
            }
        }
    }
    return $added;
}

# The package and offset of the script's own DATA handle, if it has one.
sub script_data {
    return unless @script_stat;
    my @todo = ('main::');
    my %seen;
    while (@todo) {
        my $pkg = shift @todo;
        next if $seen{$pkg}++;
        my $stash = \%{$pkg};
        for my $k (keys %$stash) {
            push @todo, $pkg eq 'main::' ? $k : "$pkg$k" if $k =~ /::\z/ && $k ne 'main::';
        }
        next unless exists $stash->{DATA};
        next unless *{"${pkg}DATA"}{IO};
        my $io = \*{"${pkg}DATA"};
        my $fd = fileno $io;
        next unless defined $fd;
        my @st = stat $io;
        next unless @st && $st[0] == $script_stat[0] && $st[1] == $script_stat[1];
        my $utf8 = grep { $_ eq 'utf8' } PerlIO::get_layers($io);
        (my $name = $pkg) =~ s/::\z//;
        return ($name, tell($io), $utf8 ? 1 : 0);
    }
    return;
}

sub report {
    return if $done++;
    local $^W = 0;
    my @errors;
    my @notes;

    for my $rel (sort keys %INC) {
        add_file($rel, inc_file($rel), 'load');
    }
    read_children() if $mode eq 'run';
    my (@asked, %asked_seen, %unloadable, @namespaces);
    for my $line (@extra) {
        my ($m, $ns) = split /\t/, $line, 2;
        my $shown = defined $ns ? $ns : $m;
        push @asked, "-M $shown" unless $asked_seen{$shown}++;
        my ($ok, $err) = try_load($m);
        next if $ok;
        $err =~ s/\s+\z//;
        $err =~ s/\n.*//s;
        if (defined $ns) {
            push @namespaces, $ns unless $unloadable{$ns};
            push @{$unloadable{$ns}}, $m;
        } else {
            push @errors, "cannot load module $m: $err";
        }
    }
    for my $ns (@namespaces) {
        my @m = map { (my $n = $_) =~ s{/}{::}g; $n =~ s/\.pm\z//; $n } @{$unloadable{$ns}};
        my $are = @m > 1 ? 'are' : 'is';
        my $more = @m > 5 ? ' and ' . (@m - 5) . ' more' : '';
        $#m = 4 if @m > 5;
        push @notes, "-M $ns: " . join(', ', @m) . "$more cannot be loaded here (a module it needs is "
            . "missing, or it is for another system) and $are left out";
    }
    for my $rel (sort keys %INC) {
        add_file($rel, inc_file($rel), 'extra', join(' ', @asked));
    }
    for my $f (@seed) {
        my (undef, $p) = find_in_inc($f);
        add_file($f, $p, 'static') if defined $p;
    }
    # Lazy loads and the static scan feed each other until nothing new turns
    # up: every bundled text is scanned once.
    my %scanned;
    my %lazy_why;
    my (@edges, @optional_edges, @loads, %missing);
    my $changed = 1;
    while ($changed) {
        $changed = 0;
        my @todo = grep { !$scanned{$_} } @order;
        push @todo, "\0script" unless $scanned{"\0script"};
        for my $rel (@todo) {
            $scanned{$rel} = 1;
            my $path = $rel eq "\0script" ? $script : $file{$rel}[0];
            next unless $rel eq "\0script" || $rel =~ /\.p[lm]\z/;
            my $source = slurp($path);
            my $code = code_of($source);
            my $own = $rel eq "\0script" || grep { index($path, $_ eq '/' ? '/' : "$_/") == 0 } @own_dirs;
            # Reading code, not text, costs: a text whose literal names, as
            # a quick look finds them, are all bundled already adds nothing
            # but edges, and is read so (as needed edges); the others, and
            # the program's own code, are read as code.
            my ($masked, $evals) = ($code, []);
            my @named = static_names($code);
            if ($own || grep { !exists $file{mod2rel($_->[0])} } @named) {
                ($masked, $evals) = zd_mask_code($source, 1);
                @named = static_names($masked);
            }
            note_runtime_inc((zd_mask_code($source, 0))[0])
                if $code =~ /\b(?:unshift|push)\s*\(?\s*\@INC\s*,|\buse\s+lib\b|\blib\s*->\s*import\b/;
            my $shown = $rel eq "\0script" ? $script : $rel;
            for my $rule (@lazy_by_text) {
                my ($re, $literals, @mods) = @$rule;
                # A rule whose modules are all loaded has nothing to add:
                # its pattern is not tried again.
                next unless grep { !exists $INC{mod2rel($_)} } @mods;
                next unless grep { index($code, $_) >= 0 } @$literals;
                next unless $code =~ $re;
                my $line = 1 + (substr($code, 0, $-[0]) =~ tr/\n//);
                for my $m (@mods) {
                    $lazy_why{mod2rel($m)} //= "feature at $shown line $line";
                    try_load($m);
                }
            }
            my %edge_seen;
            # Where a name is named, counted only for the names that need it,
            # on from the last offset counted when it is further on.
            my ($counted_to, $lines) = (0, 0);
            my $where = sub {
                my $at = shift;
                ($counted_to, $lines) = (0, 0) if $at < $counted_to;
                $lines += substr($masked, $counted_to, $at - $counted_to) =~ tr/\n//;
                $counted_to = $at;
                return "$shown line " . (1 + $lines);
            };
            my $from = $rel eq "\0script" ? '' : $rel;
            my %in_eval;    # name => 1 while it is named only inside evals
            for my $named (sort { $a->[1] <=> $b->[1] } @named) {
                my ($name, $at) = @$named;
                my $r = mod2rel($name);
                my $optional = zd_in_ranges($at, $evals);
                my $p = exists $file{$r} ? $file{$r}[0] : (find_in_inc($r))[1];
                $p = find_in_runtime_inc($r) if !defined $p;
                if (!defined $p) {
                    # Where a real use or require names it; one inside an
                    # eval is said to be so (the program may do without).
                    my $w = $where->($at) . ($optional ? ' (in an eval)' : '');
                    $missing{$r} = $w if !defined $missing{$r} || ($missing{$r} =~ / \(in an eval\)\z/ && !$optional);
                    next;
                }
                if (!$edge_seen{$r}++) {
                    push @edges, [$from, $r];
                    $in_eval{$r} = 1 if $optional;
                } elsif (!$optional) {
                    delete $in_eval{$r};
                }
                next if exists $named_at{$r};
                $named_at{$r} = $where->($at);
                next if exists $file{$r};
                $changed = 1 if add_file($r, $p, 'static');
            }
            push @optional_edges, [$from, $_] for sort keys %in_eval;
            push @loads, map { [$path, $where->($_->[0]), $_->[1]] } runtime_loads($masked) if $own;
        }
        for my $rule (@lazy_by_module) {
            my ($trigger, @mods) = @$rule;
            next unless exists $file{$trigger};
            for my $m (@mods) {
                $lazy_why{mod2rel($m)} //= "loaded lazily by $trigger";
                try_load($m);
            }
        }
        try_load($_) for @always;
        $changed = 1 if apply_loader_rules(\@edges, \%lazy_why, \@notes, \@errors);
        for my $rel (sort keys %INC) {
            if (exists $rule_why{$rel}) {
                $changed = 1 if add_file($rel, inc_file($rel), 'rule', $rule_why{$rel});
            } else {
                $changed = 1 if add_file($rel, inc_file($rel), 'lazy', $lazy_why{$rel});
            }
        }
    }

    loader_rule_notes(\@edges, \@notes);

    # The shared objects that were actually loaded. (Every file in the
    # auto/ directory of a bundled module is added by the build tool, once
    # it has joined these files with Module::ScanDeps's.)
    my $dlext = 'so';
    $dlext = $DynaLoader::dl_dlext if defined $DynaLoader::dl_dlext;
    {
        for my $so (@DynaLoader::dl_shared_objects) {
            for my $d (@INC) {
                next if ref $d;
                if (index($so, "$d/") == 0) {
                    add_file(substr($so, length($d) + 1), $so, 'auto');
                    last;
                }
            }
        }
    }
    for my $rel (sort keys %INC) {
        next if exists $file{$rel};
        my $v = $INC{$rel};
        push @notes, "$rel was loaded from an \@INC hook and cannot be bundled" if ref $v;
    }

    my @data = $mode eq 'check' ? script_data() : ();
    my $xsl = defined $XSLoader::VERSION ? $XSLoader::VERSION : '';
    if ($xsl eq '') {
        my (undef, $p) = find_in_inc('XSLoader.pm');
        if (defined $p && slurp($p) =~ /\$VERSION\s*=\s*["']([\d._]+)["']/) {
            $xsl = $1;
        }
    }

    open my $fh, '>', $out or die "zandrel trace: cannot write $out: $!\n";
    binmode $fh;
    printf {$fh} "perl\t%vd\n", $^V;
    print {$fh} "dlext\t$dlext\n";
    print {$fh} "xsloader\t$xsl\n";
    print {$fh} "inc\t$_\n" for grep { !ref && !/[\t\n]/ } @INC;
    for my $rel (@order) {
        my ($path, $how, $why) = @{$file{$rel}};
        next if "$rel$path" =~ /[\t\n]/;
        $why = $named_at{$rel} if !defined $why && ($how eq 'load' || $how eq 'static');
        $why = '' unless defined $why;
        $why =~ s/[\t\n]/ /g;
        print {$fh} "file\t$rel\t$path\t$how\t$why\n";
    }
    for my $e (@edges) {
        print {$fh} "edge\t$e->[0]\t$e->[1]\n" unless "@$e" =~ /[\t\n]/;
    }
    # Edges named only inside evals: what they lead to may be optional.
    for my $e (@optional_edges) {
        print {$fh} "optional\t$e->[0]\t$e->[1]\n" unless "@$e" =~ /[\t\n]/;
    }
    # Loads by computed names: the file (its path), where, and how.
    for my $l (@loads) {
        print {$fh} "loader\t$l->[0]\t$l->[1]\t$l->[2]\n" unless "@$l" =~ /[\t\n]/;
    }
    for my $r (sort keys %missing) {
        # A name that is only "require"d inside an eval, or for another
        # platform, is often meant to be missing: it is reported, not fatal.
        print {$fh} "missing\t$r\t$missing{$r}\n" unless "$r$missing{$r}" =~ /[\t\n]/;
    }
    print {$fh} join("\t", 'data', @data), "\n" if @data;
    print {$fh} "error\t$_\n" for @errors;
    s/[\t\n]/ /g for @notes;
    print {$fh} "note\t$_\n" for @notes;
    close $fh or die "zandrel trace: cannot write $out: $!\n";
}

# Child processes. In the run (-x), what a child process of the program
# loads is bundled too: a forked child (a server's worker, Plack::Test's
# server) and a perl started again through $^X. Each appends lines
# "REL\tPATH" to the file that ZANDREL_TRACE_CHILDREN names (O_APPEND, one
# write a line, so that processes do not mix their lines), and the run's own
# process reads that file when it reports. A child may end without END
# blocks (POSIX::_exit, a signal from its parent, exec), so a child records
# each file as perl looks for it, through a hook first in its @INC that
# finds where perl will find the file and lets perl load it; at END it also
# records its %INC, for files loaded past the hook (an absolute path). The
# hook is only ever in a child's @INC: the run's own process keeps the @INC
# it has without the tracer. Forks are seen through CORE::GLOBAL::fork (the
# tracer is loaded before any code that forks is compiled); a fork it
# cannot see (open "-|", CORE::fork) still records %INC at END. A perl
# started again finds the tracer through PERL5OPT (-I its directory,
# -Mzandrel_trace), which the run's process sets for its children. Nothing
# a child's tracer does fails or prints: a child that fails is the
# program's business.
my %child_seen;    # rel => 1: recorded already, or loaded before the fork
my $hooked = 0;

sub child_record {
    my @lines = @_;
    return unless defined $children_log && @lines;
    local ($!, $@);
    open my $fh, '>>', $children_log or return;
    syswrite $fh, $_ for @lines;
    close $fh;
}

sub child_hook {
    my (undef, $rel) = @_;
    return if ref $rel || !defined $rel || $rel =~ m{\A/|\A\.\.?/|[\t\n]};
    return if $child_seen{$rel}++;
    for my $d (@INC) {
        next if ref $d;
        my $p = "$d/$rel";
        if (-f $p) {
            child_record("$rel\t$p\n");
            last;
        }
    }
    return;
}

# What %INC holds that is not recorded yet.
sub child_end {
    my @lines;
    for my $rel (sort keys %INC) {
        next if $child_seen{$rel}++;
        my $p = inc_file($rel);
        next if !defined $p || ref $p || $p eq $self_file || "$rel$p" =~ /[\t\n]/;
        push @lines, "$rel\t$p\n";
    }
    child_record(@lines);
}

# In a forked child, what the parent had loaded is the parent's to report;
# a perl started again records what it loaded before the tracer (its own
# -M) at once.
sub child_start {
    my $forked = shift;
    if ($forked) {
        $child_seen{$_} = 1 for keys %INC;
    } else {
        child_end();
    }
    unshift @INC, \&child_hook unless $hooked++;
}

# The files the children recorded: each goes in once, as "child".
sub read_children {
    return unless defined $children_log && -f $children_log;
    open my $fh, '<', $children_log or return;
    local $/ = "\n";
    while (my $line = <$fh>) {
        chomp $line;
        my ($rel, $path) = split /\t/, untaint($line), 2;
        next unless defined $path && length $rel;
        add_file($rel, $path, 'child', 'loaded by a child process');
    }
}

if ($mode ne 'check' && defined $children_log) {
    no warnings 'once';
    *CORE::GLOBAL::fork = sub () {
        my $pid = CORE::fork();
        child_start(1) if defined $pid && $pid == 0;
        return $pid;
    };
    if ($mode eq 'run' && defined $self_dir && $self_dir !~ /\s/) {
        my $opt = $ENV{PERL5OPT};
        $ENV{PERL5OPT} = join ' ', grep { defined && length } $opt, "-I$self_dir", '-Mzandrel_trace';
    }
    child_start(0) if $mode eq 'child';
}

CHECK { report() if $mode eq 'check' && $$ == $main_pid }
END {
    if ($mode eq 'run' && $$ == $main_pid) {
        report();
    } elsif ($mode ne 'check' && $$ != $main_pid || $mode eq 'child') {
        child_end();
    }
}

1;
