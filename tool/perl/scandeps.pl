# Module::ScanDeps's findings for `zandrel build`, made in a perl of their
# own while the tracer compiles the program. The build tool writes this file
# into its scratch directory and runs
#
#   perl [-I DIR]... <scratch>/zandrel_scandeps.pl
#
# with ZANDREL_SCAN_SCRIPT naming the program, ZANDREL_SCAN_OUT the report
# file, ZANDREL_SCAN_JOBS how many files may be read at the same time, ZANDREL_SCAN_INC (when set) the
# exact @INC to use, one directory a line, and ZANDREL_SCAN_CACHE (when set)
# the build tool's private cache directory. The report has tab-separated
# lines:
#
#   inc DIR           each directory of the @INC that was searched
#   file REL PATH     a file that Module::ScanDeps found
#   uses REL DEP      ... and a file it found through REL
#   none              Module::ScanDeps is not installed
#   note TEXT         something the user should hear about
#
# Module::ScanDeps reads the program and, in rounds, every file it finds;
# reading a file is the slow part. Here the files are read ahead by several
# processes at once, each file as soon as a file read before names it
# rather than at the end of a round, and what a file yields is remembered in
# the cache under the MD5 of its path and content, so that a later build
# reads only the files that changed. Module::ScanDeps's own rounds run in
# the meantime and take what was read, a large file read in pieces. What it
# finds is the same as one scan_deps(recurse => 1) in one process.
use strict;
use warnings;

sub untaint { return $_[0] unless ${^TAINT}; my ($v) = $_[0] =~ /\A(.*)\z/s; return $v }

my $script = untaint($ENV{ZANDREL_SCAN_SCRIPT});
my $out = untaint($ENV{ZANDREL_SCAN_OUT});
my $jobs = ($ENV{ZANDREL_SCAN_JOBS} || 1) =~ /\A(\d+)\z/ ? $1 : 1;
my $cache = defined $ENV{ZANDREL_SCAN_CACHE} ? untaint($ENV{ZANDREL_SCAN_CACHE}) : undef;
@INC = map { untaint($_) } grep { length } split /\n/, $ENV{ZANDREL_SCAN_INC} if defined $ENV{ZANDREL_SCAN_INC};
delete @ENV{qw(ZANDREL_SCAN_SCRIPT ZANDREL_SCAN_OUT ZANDREL_SCAN_JOBS ZANDREL_SCAN_INC ZANDREL_SCAN_CACHE)};

open my $report, '>', $out or die "zandrel scandeps: cannot write $out: $!\n";
binmode $report;
print {$report} "inc\t$_\n" for grep { !ref && !/[\t\n]/ } @INC;

my $installed = grep { !ref && -f "$_/Module/ScanDeps.pm" } @INC;
if (!$installed) {
    print {$report} "none\n";
    close $report or die "zandrel scandeps: cannot write $out: $!\n";
    exit 0;
}

require Digest::MD5;
require Fcntl;
require POSIX;

# A cache entry: the line "zandrel-cache 1 KIND KEY", the payload, and the
# line "end MD5" with the MD5 of everything before it. An entry is used only
# when it is a regular file of this user that no one else may read or write,
# whole and for this key; anything else is ignored and written anew.
sub cache_read {
    my ($kind, $key) = @_;
    return undef unless defined $cache;
    my $path = "$cache/$kind-$key";
    sysopen(my $fh, $path, Fcntl::O_RDONLY() | Fcntl::O_NOFOLLOW() | Fcntl::O_NONBLOCK()) or return undef;
    my @st = stat $fh;
    return undef unless @st && Fcntl::S_ISREG($st[2]) && $st[4] == $> && ($st[2] & 077) == 0;
    return undef if $st[7] > (1 << 24);
    binmode $fh;
    local $/;
    my $text = <$fh>;
    return undef unless defined $text && $text =~ /\A(zandrel-cache 1 \Q$kind\E \Q$key\E\n(.*))end ([0-9a-f]{32})\n\z/s;
    return undef unless Digest::MD5::md5_hex($1) eq $3;
    return $2;
}

sub cache_write {
    my ($kind, $key, $payload) = @_;
    return unless defined $cache;
    my $body = "zandrel-cache 1 $kind $key\n$payload";
    $body .= "end " . Digest::MD5::md5_hex($body) . "\n";
    my $final = "$cache/$kind-$key";
    for my $try (1 .. 5) {
        my $tmp = sprintf "%s/.tmp-%d-%d-%d", $cache, $$, $try, int rand 1e9;
        sysopen(my $fh, $tmp, Fcntl::O_WRONLY() | Fcntl::O_CREAT() | Fcntl::O_EXCL() | Fcntl::O_NOFOLLOW(), 0600)
            or next;
        binmode $fh;
        my $ok = print {$fh} $body;
        $ok = close($fh) && $ok;
        if ($ok && rename $tmp, $final) {
            return;
        }
        unlink $tmp;
        return;
    }
}

# Of Module::ScanDeps, this uses its documented scan_deps, scan_line,
# add_deps and @IncludeLibs, and beyond them subs of its own that it does
# not document and may change in any release: scan_file (replaced, so that
# scan_deps takes what the readers here have read; the original reads a
# file, and a masked text through a reference), _add_info, _find_in_inc,
# _glob_in_inc and _get_preload (wrapped or replaced: their answers kept)
# and its $CurrentPackage. They are used only in the releases this was made
# and tested with (Debian 11's 1.30, 12's 1.31, 13's 1.37, and those
# between); with any other, or one that lacks them, or one that does not
# load, the build goes on without Module::ScanDeps (as when it is not
# installed), and says so in one note.
my ($oldest_known, $newest_known) = ('1.30', '1.37');
my $scan_version;
my $unusable = do {
    local $SIG{__WARN__} = sub {};
    if (!eval { require Module::ScanDeps; 1 }) {
        (my $why = $@ || 'unknown error') =~ s/\s+/ /g;
        $why =~ s/\s+\z//;
        "Module::ScanDeps does not load ($why)";
    } else {
        no strict 'refs';
        no warnings 'once';
        $scan_version = $Module::ScanDeps::VERSION;
        my @missing = grep { !defined &{"Module::ScanDeps::$_"} }
            qw(scan_deps scan_line add_deps scan_file _add_info _find_in_inc _glob_in_inc _get_preload);
        my $shown = defined $scan_version ? $scan_version : '(no version)';
        if (!defined $scan_version || $scan_version !~ /\A(\d+)\.(\d+)\z/
            || $1 != 1 || $2 < 30 || $2 > 37) {
            "Module::ScanDeps $shown is not one this zandrel knows ($oldest_known-$newest_known)";
        } elsif (@missing) {
            "Module::ScanDeps $shown lacks " . join(', ', @missing) . ", which this zandrel uses";
        } else {
            undef;
        }
    }
};
if (defined $unusable) {
    $unusable =~ s/[\t\n]/ /g;
    print {$report} "none\n";
    print {$report} "note\t$unusable: built without it\n";
    close $report or die "zandrel scandeps: cannot write $out: $!\n";
    exit 0;
}
require File::Spec;
my $original_scan_file = \&Module::ScanDeps::scan_file;

# What reads code: zd_mask_code (tool/perl/code_scan.pl, put in place of
# the line below by the build tool).
#@ZANDREL_CODE_SCAN@

# A file's text as Module::ScanDeps reads it: its code, with POD, comments,
# here-documents, format pictures and what follows __END__ blanked (its
# strings stay: Module::ScanDeps reads encodings, DSNs and library
# directories from them), as a reference that open reads from. The files
# that Module::ScanDeps knows by name (it leaves out their Tk lines) are
# read as they are.
my $reads_refs;    # this Module::ScanDeps's scan_file opens a reference given to it
sub code_ref {
    my $file = shift;
    $reads_refs //= do { my $t = "use strict;\n"; my @n = eval { $original_scan_file->(\$t) }; "@n" eq 'strict.pm' ? 1 : 0 };
    return $file if !$reads_refs || $file =~ m{(?:^|/)Term/ReadLine\.pm\z|(?:^|/)Tcl/Tk\W};
    open my $fh, '<', $file or return $file;
    binmode $fh;
    local $/;
    my $text = <$fh>;
    return $file unless defined $text;
    my ($masked) = zd_mask_code($text, 0);
    return \$masked;
}

# What reading a file yields: the names it names, and the package it leaves
# set (Module::ScanDeps keeps the last "package" line it read), as text.
# A file's "use lib" lines put directories at the front of @INC (those
# that exist): they are reported in the order added, and such a result is
# not cached, since it depends on the current directory.
sub scan_one {
    my $file = shift;
    local $_;    # Module::ScanDeps reads lines into $_
    local $Module::ScanDeps::CurrentPackage = "\0";
    local @INC = @INC;
    my $before = @INC;
    my @names = eval { $original_scan_file->(code_ref($file)) };
    my $pkg = $Module::ScanDeps::CurrentPackage;
    my $text = join '', map { "name\t$_\n" } sort grep { !/[\t\n]/ } @names;
    $text .= "package\t$pkg\n" if defined $pkg && $pkg ne "\0" && $pkg !~ /[\t\n]/;
    $text .= join '', map { "lib\t$_\n" } reverse grep { !ref && !/[\t\n]/ } @INC[0 .. @INC - $before - 1];
    return $text;
}

sub parse_scan {
    my $text = shift;
    my (@names, $pkg, @libs);
    for (split /\n/, $text) {
        my ($k, $v) = split /\t/, $_, 2;
        push @names, $v if $k eq 'name';
        $pkg = $v if $k eq 'package';
        push @libs, $v if $k eq 'lib';
    }
    return [\@names, $pkg, \@libs];
}

sub key_of {
    my $file = shift;
    open my $fh, '<', $file or return undef;
    binmode $fh;
    my $md5 = Digest::MD5->new;
    $md5->addfile($fh);
    return Digest::MD5::md5_hex("scan 2\0$scan_version\0$file\0" . $md5->hexdigest);
}

my %result;   # file => [names, package, libs]
my %asked;    # what the scan asked of the file system: find => {name => answer}, glob => {key => sum}

# The MD5 of a directory listing, as _glob_in_inc gives it.
sub listing_sum {
    return Digest::MD5::md5_hex(join "\n", map { ref ? "$_->{name}\t$_->{file}" : $_ } @{$_[0]});
}

# What @INC (and Module::ScanDeps's own list of directories) is now: both
# only grow at the front, so their lengths and first entries tell.
sub inc_signature {
    no warnings 'once';
    my @extra = @Module::ScanDeps::IncludeLibs;
    return join "\0", scalar(@INC), scalar(@extra), map { defined && !ref ? $_ : '' } $INC[0], $extra[0];
}
my %rv;
our $added;           # when set, _add_info notes here each module it adds
my ($preload_sig, %preloaded) = ('');   # _get_preload's answers (below)
my $fast_add_info;    # _add_info is the one below

# What reading a file yields, from the cache when it has it, else by reading
# it (and then kept in the cache, unless it changed @INC): the file's cache
# key (empty when the file cannot be read) and the text of scan_one.
sub read_one {
    my $file = shift;
    my $k = key_of($file);
    my $hit = defined $k ? cache_read('scan', $k) : undef;
    return ($k // '', $hit) if defined $hit;
    my $text = scan_one($file);
    cache_write('scan', $k, $text) if defined $k && $text !~ /^lib\t/m;
    return ($k // '', $text);
}

my %key;   # file => its cache key, for the files read in this run
my %used;  # the files whose results the real scan took

sub keep_result {
    my ($file, $k, $text) = @_;
    $key{$file} = $k if length $k;
    $result{$file} = parse_scan($text);
}

# A large file is read in pieces at once, each piece being the lines that
# start in a range of bytes. A piece reader walks the lines before its range
# as Module::ScanDeps's scan_file does (stopping at __END__, passing over
# POD) without reading them, or, in a file without such lines, goes
# straight to its first line; then it reads its own lines as scan_file
# reads lines. That gives the file's result exactly when no line changes
# what later lines yield: a line naming Tk (after which Module::ScanDeps reads
# "->Name" calls as Tk widgets), a "use lib", or a line it cannot read.
# A piece that meets one says so, and the file is then read whole.
sub scan_piece {
    my ($file, $from, $to, $plain) = @_;    # $to < 0: to the end; $plain: no POD or __END__ line
    local $_;
    local $Module::ScanDeps::CurrentPackage = "\0";
    local @INC = @INC;
    my $before = @INC;
    my (%found, $tk);
    my $ok = eval {
        # A file's reading starts with Module::ScanDeps's Tk flag off.
        $original_scan_file->('/dev/null');
        my $code = code_ref($file);
        open my $fh, '<', $code or die "Cannot open $file: $!";
        my $pos = 0;
        if ($plain && $from > 0) {
            # The line that starts in this range first: the one after byte
            # $from - 1 when that ends a line, else the one after that.
            seek $fh, $from - 1, 0 or die "Cannot seek in $file: $!";
            read($fh, my $before, 1) == 1 or die "Cannot read $file";
            $pos = $from;
            if ($before ne "\n") {
                my $rest = <$fh>;
                $pos += length($rest // '');
            }
        }
      LINE:
        while (<$fh>) {
            my $start = $pos;
            $pos += length;
            last if $to >= 0 && $start >= $to;
            chomp(my $line = $_);
            my @pm;
            if ($start < $from) {
                last if $line =~ /^__(?:END|DATA)__$/;
                @pm = ('__POD__') if $line =~ /^=\w/;
            } else {
                @pm = Module::ScanDeps::scan_line($line);
            }
            for my $pm (@pm) {
                last LINE if $pm eq '__END__';
                if ($pm eq '__POD__') {
                    while (<$fh>) {
                        $pos += length;
                        last if /^=cut/;
                    }
                    next LINE;
                }
                my $pathsep = qr/\/|\\|::/;
                if ($pm =~ /^Tk\b/) {
                    next if $file =~ /(?:^|${pathsep})Term${pathsep}ReadLine\.pm$/;
                    next if $file =~ /(?:^|${pathsep})Tcl${pathsep}Tk\W/;
                }
                $tk ||= $pm =~ /Tk\.pm$/;
                $found{$pm}++;
            }
        }
        close $fh;
        1;
    };
    my $pkg = $Module::ScanDeps::CurrentPackage;
    my $text = join '', map { "name\t$_\n" } sort grep { !/[\t\n]/ } keys %found;
    $text .= "package\t$pkg\n" if defined $pkg && $pkg ne "\0" && $pkg !~ /[\t\n]/;
    $text .= "again\n" if !$ok || $tk || @INC != $before;
    return $text;
}

# The readers: processes forked once, after Module::ScanDeps is loaded,
# each doing one job at a time as it is handed one through its pipe (a line
# "W FILE" to read a file, "P FROM TO PLAIN FILE" a piece of one) and answering
# through another with a frame "LENGTH\n" then "JOB\nKEY\nTEXT" of that
# many bytes. Jobs wait in a queue and the largest goes first, so that a big
# file does not start last.
my @readers;      # {pid, to, from, buffer, job}: job is the one it does, undef when idle
my @queue;        # jobs waiting: {file, size, piece: [FROM, TO] for a piece}
my %queued;       # file => 1 once queued
my %pieces;       # file read in pieces => {key, left (pieces to come), parts (their texts, in order)}
my @finished;     # files with a new result, for read_queued's caller
my $queue_sorted = 1;
my $split_at = 256 * 1024;    # files from this size on are read in pieces ...
my $piece_size = 96 * 1024;   # ... of about this size

sub reader_loop {
    my ($from, $to) = @_;
    while (defined(my $job = <$from>)) {
        chomp $job;
        my ($k, $text) = ('', '');
        if ($job =~ /\AW (.*)\z/s) {
            ($k, $text) = read_one($1);
        } elsif ($job =~ /\AP (\d+) (-?\d+) ([01]) (.*)\z/s) {
            $text = scan_piece($4, $1, $2, $3);
        }
        my $frame = "$job\n$k\n$text";
        $frame = length($frame) . "\n" . $frame;
        while (length $frame) {
            my $n = syswrite $to, $frame;
            POSIX::_exit(1) unless defined $n;
            substr($frame, 0, $n, '');
        }
    }
    POSIX::_exit(0);
}

sub start_readers {
    return if $jobs < 2;
    require IO::Handle;
    $report->flush;    # what the children would otherwise write again
    # A reader that is gone makes a write to it fail, not end this process.
    $SIG{PIPE} = 'IGNORE';
    for (1 .. $jobs) {
        pipe(my $cmd_r, my $cmd_w) or last;
        pipe(my $res_r, my $res_w) or last;
        my $pid = fork;
        last unless defined $pid;
        if ($pid == 0) {
            close $_->{to}, close $_->{from} for @readers;
            close $cmd_w;
            close $res_r;
            eval { reader_loop($cmd_r, $res_w) };
            POSIX::_exit(1);    # never on into the parent's part
        }
        close $cmd_r;
        close $res_w;
        binmode $res_r;
        push @readers, {pid => $pid, to => $cmd_w, from => $res_r, buffer => '', job => undef};
    }
}

sub stop_readers {
    close $_->{to} for @readers;
    for my $r (@readers) {
        close $r->{from};
        waitpid $r->{pid}, 0;
    }
    @readers = ();
}

# A file read here, in this process.
sub read_here {
    my $file = shift;
    return if exists $result{$file};
    keep_result($file, read_one($file));
    push @finished, $file;
}

# Queues the files that have no result and are not queued yet; a large one
# (unless the cache has it) as pieces for several readers.
sub want {
    for my $file (@_) {
        next if exists $result{$file} || $queued{$file}++;
        my $size = -s $file || 0;
        if (@readers < 2 || $size < $split_at || $file =~ /\n/) {
            push @queue, {file => $file, size => $size};
        } else {
            my $k = key_of($file);
            my $hit = defined $k ? cache_read('scan', $k) : undef;
            if (defined $hit) {
                keep_result($file, $k, $hit);
                push @finished, $file;
                next;
            }
            # Lines that change how later lines are read: __END__ and POD.
            my $plain = 0;
            if (open my $fh, '<', $file) {
                local $/;
                my $text = <$fh>;
                $plain = defined $text && $text !~ /^(?:=\w|__(?:END|DATA)__$)/m ? 1 : 0;
            }
            my $n = int(($size + $piece_size - 1) / $piece_size);
            $n = @readers if $n > @readers;
            $pieces{$file} = {key => $k // '', left => $n, parts => []};
            for my $i (0 .. $n - 1) {
                my ($from, $to) = (int($size * $i / $n), $i == $n - 1 ? -1 : int($size * ($i + 1) / $n));
                push @queue, {file => $file, size => ($to < 0 ? $size : $to) - $from, piece => [$from, $to, $plain, $i]};
            }
        }
        $queue_sorted = 0;
    }
}

# The result of a job: a whole file's, or a piece's (the file's result once
# its last piece is in; read whole instead when a piece says so).
sub job_done {
    my ($job, $k, $text) = @_;
    my $file = $job->{file};
    return if exists $result{$file};
    if (!$job->{piece}) {
        keep_result($file, $k, $text);
        push @finished, $file;
        return;
    }
    my $p = $pieces{$file};
    $p->{parts}[$job->{piece}[3]] = $text;
    return if --$p->{left};
    if (grep { /^again$/m } @{$p->{parts}}) {
        push @queue, {file => $file, size => -s $file || 0};
        $queue_sorted = 0;
        return;
    }
    my (%names, $pkg);
    for my $part (@{$p->{parts}}) {
        for (split /\n/, $part) {
            my ($key, $v) = split /\t/, $_, 2;
            $names{$v} = 1 if $key eq 'name';
            $pkg = $v if $key eq 'package';
        }
    }
    my $whole = join '', map { "name\t$_\n" } sort keys %names;
    $whole .= "package\t$pkg\n" if defined $pkg;
    keep_result($file, $p->{key}, $whole);
    cache_write('scan', $p->{key}, $whole) if length $p->{key};
    push @finished, $file;
}

# The line that hands a reader a job.
sub job_line {
    my $job = shift;
    return "W $job->{file}" unless $job->{piece};
    return "P $job->{piece}[0] $job->{piece}[1] $job->{piece}[2] $job->{file}";
}

# A reader that stops answering has its job's file read here, and is used
# no more.
sub drop_reader {
    my $r = shift;
    @readers = grep { $_ != $r } @readers;
    close $r->{to};
    close $r->{from};
    waitpid $r->{pid}, 0;
    read_here($r->{job}{file}) if $r->{job};
}

# Reads every queued file, calling $then->(FILE) after each result when
# given (it may queue more); returns when the queue is empty and no reader
# is busy, or as soon as $enough->() is true when that is given.
sub read_queued {
    my ($then, $enough) = @_;
    while (1) {
        if ($then) {
            while (@finished) { $then->(shift @finished) }
        }
        @finished = ();
        return if $enough && $enough->();
        if (!$queue_sorted) {
            @queue = sort { $b->{size} <=> $a->{size} || $a->{file} cmp $b->{file} } @queue;
            $queue_sorted = 1;
        }
        if (!@readers) {
            return unless @queue;
            read_here((shift @queue)->{file});
            next;
        }
        for my $r (grep { !defined $_->{job} } @readers) {
            last unless @queue;
            my $job = shift @queue;
            next if exists $result{$job->{file}};
            if ($job->{file} =~ /\n/) {    # cannot be named on a line: read here
                read_here($job->{file});
                redo;
            }
            $r->{job} = $job;
            my $line = job_line($job) . "\n";
            my $n = syswrite $r->{to}, $line;
            drop_reader($r) if !defined $n || $n != length $line;
        }
        my @busy = grep { defined $_->{job} } @readers;
        next if (!@busy && @queue) || @finished;
        return unless @busy;
        my $bits = '';
        vec($bits, fileno($_->{from}), 1) = 1 for @busy;
        my $n = select(my $ready = $bits, undef, undef, undef);
        if ($n < 0) {
            next if $!{EINTR};
            drop_reader($_) for @busy;    # their files are read here
            next;
        }
        for my $r (@busy) {
            next unless vec($ready, fileno($r->{from}), 1);
            my $got = sysread $r->{from}, $r->{buffer}, 65536, length $r->{buffer};
            if (!$got) {
                drop_reader($r);
                next;
            }
            my ($len) = $r->{buffer} =~ /\A(\d+)\n/;
            next unless defined $len && length($r->{buffer}) >= length($len) + 1 + $len;
            my $frame = substr($r->{buffer}, length($len) + 1, $len);
            substr($r->{buffer}, 0, length($len) + 1 + $len, '');
            my $job = $r->{job};
            my $line = job_line($job);
            my ($echo, $k, $text) = $frame =~ /\A([^\n]*)\n([^\n]*)\n(.*)\z/s;
            if (!defined $echo || $echo ne $line) {
                drop_reader($r);
                next;
            }
            $r->{job} = undef;
            job_done($job, $k, $text);
        }
    }
}

# Reads ahead what Module::ScanDeps will ask for: from the program on, each
# name a file yields goes through add_deps (and the preload rules) as in
# Module::ScanDeps's own rounds, the first time it is named, into a table
# of its own, and the files that adds are queued at once, without waiting
# for a round to end. This goes on whenever the real scan waits for a file,
# so that the two overlap. Its questions to @INC are not part of what the
# result rests on, so they are not noted; a file it misses is read when the
# real scan asks.
our $noting = 1;    # the questions to @INC are the real scan's, and noted
my (%ahead, %seen, %followed);
my $can_follow = defined &Module::ScanDeps::add_deps && defined &Module::ScanDeps::_get_preload;

sub follow {
    my $file = shift;
    return unless $can_follow && $result{$file};
    local $noting = 0;
    local $Module::ScanDeps::CurrentPackage = $Module::ScanDeps::CurrentPackage;
    local $added = $fast_add_info ? [] : undef;
    local $SIG{__WARN__} = sub {};
    eval {
        for my $pm (@{$result{$file}[0]}) {
            next if $followed{$pm}++;    # the files it adds are known already
            Module::ScanDeps::add_deps(used_by => $file, rv => \%ahead, modules => [$pm]);
            my @preload = Module::ScanDeps::_get_preload($pm) or next;
            Module::ScanDeps::add_deps(used_by => $file, rv => \%ahead, modules => \@preload);
        }
        1;
    };
    for my $m ($added ? @$added : keys %ahead) {
        next if $seen{$m}++;
        my $f = $ahead{$m}{file};
        want($f) if defined $f && -T $f;
    }
}

{
    no warnings 'redefine';
    *Module::ScanDeps::scan_file = sub {
        my $file = shift;
        $used{$file} = 1;
        if (!exists $result{$file}) {
            # Read ahead until this file is read.
            want($file);
            read_queued(\&follow, sub { exists $result{$file} });
        }
        my ($names, $pkg, $libs) = @{$result{$file}};
        $Module::ScanDeps::CurrentPackage = $pkg if defined $pkg;
        unshift @INC, $_ for @$libs;
        return @$names;
    };

    # Module::ScanDeps keeps, for every module, the list of the modules that
    # use it, and searches that list before each addition; with thousands of
    # modules (DateTime's time zones) that search is most of its time. The
    # same lists are kept here with a hash beside them; and a name is looked
    # up in @INC once for as long as @INC stays as it is. On a file system
    # that ignores case, Module::ScanDeps's own code stays.
    if (!File::Spec->case_tolerant()) {
        my (%by, %uses, %abs);
        $fast_add_info = 1;
        *Module::ScanDeps::_add_info = sub {
            my %args = @_;
            my ($rv, $module, $file, $used_by, $type) = @args{qw/rv module file used_by type/};
            return unless defined($module) and defined($file);
            $file = $abs{$file} //= do { (my $f = File::Spec->rel2abs($file)) =~ s|\\|\/|g; $f };
            push @$added, $module if $added && !$rv->{$module};
            $rv->{$module} ||= { file => $file, key => $module, type => $type };
            if (defined($used_by) and $used_by ne $module) {
                push @{ $rv->{$module}{used_by} }, $used_by unless $by{$rv}{$module}{$used_by}++;
                push @{ $rv->{$used_by}{uses} }, $module unless $uses{$rv}{$used_by}{$module}++;
            }
        };
        my ($sig, %found) = ('');
        my $original_find = \&Module::ScanDeps::_find_in_inc;
        *Module::ScanDeps::_find_in_inc = sub {
            my $file = shift;
            return unless defined $file;
            my $now = inc_signature();
            if ($now ne $sig) { %found = (); $sig = $now }
            $found{$file} = [$original_find->($file)] unless exists $found{$file};
            my $answer = @{$found{$file}} ? $found{$file}[0] : undef;
            $asked{find}{$file} = defined $answer ? $answer : '' if $noting;
            return defined $answer ? $answer : ();
        };
        # The same for the listings of directories below @INC.
        my ($glob_sig, %globbed) = ('');
        my $original_glob = \&Module::ScanDeps::_glob_in_inc;
        *Module::ScanDeps::_glob_in_inc = sub {
            my ($subdir, $pm_only) = @_;
            my $now = inc_signature() . "\0$Module::ScanDeps::CurrentPackage";
            if ($now ne $glob_sig) { %globbed = (); $glob_sig = $now }
            my $k = join "\0", $subdir, $pm_only ? 1 : 0;
            $globbed{$k} = [$original_glob->($subdir, $pm_only)] unless exists $globbed{$k};
            $asked{glob}{$k} = listing_sum($globbed{$k}) if $noting;
            return map { ref ? {%$_} : $_ } @{$globbed{$k}};
        };
        # And the preload rules' answer for a name (a list that DateTime's
        # thousands of files ask for again and again), under the same
        # conditions; what the rules asked of @INC was noted the first time.
        my $original_preload = \&Module::ScanDeps::_get_preload;
        *Module::ScanDeps::_get_preload = sub {
            my ($pm, $seen) = @_;
            # Its own recursion, and the read-ahead (whose questions are not
            # noted, so its answers are not kept for the real scan).
            return $original_preload->(@_) if defined $seen || !$noting;
            my $now = inc_signature() . "\0" . ($Module::ScanDeps::CurrentPackage // '');
            if ($now ne $preload_sig) { %preloaded = (); $preload_sig = $now }
            $preloaded{$pm} = [$original_preload->($pm)] unless exists $preloaded{$pm};
            return @{$preloaded{$pm}};
        };
        $asked{functions} = [$original_find, $original_glob];
    }
}

# The whole result for this program, remembered with everything it rests
# on: the MD5 key of every file read, the answer to every search of @INC,
# and every listing of a directory below it. It is used only when all of
# those are still the same; a program whose files change @INC ("use lib")
# is not remembered so.
sub result_key {
    open my $fh, '<', $script or return undef;
    binmode $fh;
    my $md5 = Digest::MD5->new;
    $md5->addfile($fh);
    require Cwd;
    my $cwd = Cwd::getcwd();
    return Digest::MD5::md5_hex(join "\0", "result 2", $scan_version, $script, $md5->hexdigest,
                                defined $cwd ? $cwd : '', map { ref ? '' : $_ } @INC);
}

sub remembered_result {
    my $key = shift;
    return undef unless defined $key && $asked{functions};
    my $text = cache_read('result', $key);
    return undef unless defined $text;
    my ($find, $glob) = @{$asked{functions}};
    my @report;
    for my $line (split /\n/, $text) {
        my @f = split /\t/, $line, -1;
        if ($f[0] eq 'read' && @f == 3) {
            my $k = key_of($f[1]);
            return undef unless defined $k && $k eq $f[2];
        } elsif ($f[0] eq 'find' && @f == 3) {
            my $answer = $find->($f[1]);
            return undef unless (defined $answer ? $answer : '') eq $f[2];
        } elsif ($f[0] eq 'glob' && @f == 4) {
            return undef unless listing_sum([$glob->($f[1], $f[2])]) eq $f[3];
        } elsif ($f[0] eq 'file' || $f[0] eq 'uses') {
            push @report, "$line\n";
        } else {
            return undef;
        }
    }
    return join '', @report;
}

sub remember_result {
    my ($key, $report_text) = @_;
    return unless defined $key && $asked{functions};
    return if grep { @{$result{$_}[2]} } keys %used;
    my $t = '';
    for my $file (sort keys %used) {
        my $k = $key{$file} // key_of($file);
        return unless defined $k && $file !~ /[\t\n]/;
        $t .= "read\t$file\t$k\n";
    }
    for my $name (sort keys %{$asked{find} || {}}) {
        return if "$name$asked{find}{$name}" =~ /[\t\n]/;
        $t .= "find\t$name\t$asked{find}{$name}\n";
    }
    for my $k (sort keys %{$asked{glob} || {}}) {
        my ($subdir, $pm_only) = split /\0/, $k;
        return if $subdir =~ /[\t\n]/;
        $t .= "glob\t$subdir\t$pm_only\t$asked{glob}{$k}\n";
    }
    cache_write('result', $key, $t . $report_text);
}

my @script_stat = stat $script;
my $result_key = defined $cache ? result_key() : undef;
my $remembered = remembered_result($result_key);
if (defined $remembered) {
    print {$report} $remembered;
    close $report or die "zandrel scandeps: cannot write $out: $!\n";
    exit 0;
}
start_readers();
want($script);
my $ok = eval {
    local $SIG{__WARN__} = sub {};
    Module::ScanDeps::scan_deps(files => [$script], recurse => 1, rv => \%rv);
    1;
};
# What the read-ahead still has going is not needed: what is under way is
# let finish (a reader must not be left writing its answer to no one).
@queue = ();
read_queued();
stop_readers();
(my $err = $@ || '') =~ s/\s+\z//;
if ($ok) {
    my $report_text = '';
    for my $rel (sort keys %rv) {
        my $f = $rv{$rel}{file};
        next unless defined $f && -f $f;
        my @st = stat $f;
        next if @script_stat && $st[0] == $script_stat[0] && $st[1] == $script_stat[1];
        next if "$rel$f" =~ /[\t\n]/;
        $report_text .= "file\t" . untaint($rel) . "\t" . untaint($f) . "\n";
        for my $dep (@{ $rv{$rel}{uses} || [] }) {
            $report_text .= "uses\t" . untaint($rel) . "\t" . untaint($dep) . "\n" unless $dep =~ /[\t\n]/;
        }
    }
    print {$report} $report_text;
    remember_result($result_key, $report_text);
} else {
    $err =~ s/[\t\n]/ /g;
    print {$report} "note\tModule::ScanDeps failed, its findings are left out: $err\n";
}
close $report or die "zandrel scandeps: cannot write $out: $!\n";
