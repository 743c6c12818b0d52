# The Pod::Usage part of the setup code of an executable made by `zandrel
# build` (entry "*SETUP-POD"), compiled in package Zandrel by the setup code
# when Pod/Usage.pm is loaded from the archive, before its import runs.
#
# Entry names in the code are written @BFS_NAME_...@ (see setup.pl).

# Pod::Usage reads the POD of $0, which is the executable here: when the
# caller names no input, it gets the script's own text (the script and what
# follows its __END__) as an in-memory handle, so that --help and usage
# messages print what they print under perl.
sub wrap_pod2usage {
    my $usage = \&Pod::Usage::pod2usage;
    local $^W = 0;
    *Pod::Usage::pod2usage = sub {
        my @args = @_;
        # The argument forms of pod2usage: options (a list or a hash
        # reference), an exit value or a message.
        my %opts;
        if (@args > 1) {
            %opts = @args;
        } elsif (ref $args[0] eq 'HASH') {
            %opts = %{ $args[0] };
        } elsif (defined $args[0] && $args[0] =~ /^[-+]?\d+$/) {
            %opts = (-exitval => $args[0]);
        } elsif (defined $args[0] && length $args[0]) {
            %opts = (-message => $args[0]);
        }
        if (!grep { /^-?(?:input|pathlist)$/i } keys %opts) {
            my $name = running_script();
            my $text = defined $name ? INC($name) : undef;
            if (defined $text) {
                my $rest = $name eq INC('@BFS_NAME_SCRIPTNAME@') ? INC('@BFS_NAME_DATA@') : undef;
                $text .= $rest if defined $rest;
                open my $fh, '<', \$text or return $usage->(@_);
                @_ = (%opts, -input => $fh);
                perldoc_page(\%opts, $fh);
            }
        }
        goto &$usage;
    };
}

# The entry of the script that runs: the first program's, or in an
# executable of several programs the one whose file the outermost frame
# names (the launcher compiles each under its entry's name). Only the
# first program's text continues in the DATA entry; the others are whole.
sub running_script {
    my $first = INC('@BFS_NAME_SCRIPTNAME@');
    my $table = INC('@BFS_NAME_SCRIPTS@');
    return $first unless defined $table;
    my $file;
    for (my $i = 1; my @frame = caller($i); ++$i) {
        $file = $frame[1];
    }
    return $first unless defined $file;
    for my $line (split /\n/, $table) {
        my (undef, $entry) = split /\t/, $line, 2;
        return $entry if defined $entry && $entry eq $file;
    }
    return $first;
}

# The whole page (-verbose 2 and up): under perl, Pod::Usage hands the
# script's file to perldoc, which formats it with Pod::Text's defaults and
# no Pod::Usage touches. The same output here, from the script's text, then
# Pod::Usage's exit; returns when the page is not perldoc's to print.
sub perldoc_page {
    my ($given, $fh) = @_;
    my %o;
    for my $key (keys %$given) {
        (my $k = $key) =~ s/^(?=\w)/-/;
        $k = '-message' if $k =~ /^-msg/i;
        $k = '-exitval' if $k =~ /^-exit/i;
        $o{lc $k} = $given->{$key};
    }
    my ($exit, $verbose) = @o{'-exitval', '-verbose'};
    if (!defined $exit && !defined $verbose) {
        ($exit, $verbose) = (2, 0);
    } elsif (!defined $exit) {
        $exit = $verbose > 0 ? 1 : 2;
    } elsif (!defined $verbose) {
        $verbose = lc($exit) eq 'noexit' || $exit < 2;
    }
    my $to_stdout = !defined $o{'-output'} ? (lc($exit) eq 'noexit' || $exit < 2)
                  : (ref $o{'-output'} && $o{'-output'} == \*STDOUT);
    return if $o{'-noperldoc'} || $verbose < 2 || $verbose == 99 || !$to_stdout;
    require Pod::Text;
    print STDOUT ($o{'-message'}, "\n") if $o{'-message'};
    Pod::Text->new->parse_from_file($fh, \*STDOUT);
    exit($exit) unless lc($exit) eq 'noexit';
}

wrap_pod2usage();
