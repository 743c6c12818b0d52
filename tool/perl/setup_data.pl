# The DATA handle of an executable made by `zandrel build` (entry
# "*SETUP-DATA"), compiled by the setup code (Zandrel::part) when the script has a
# __DATA__ or __END__ section, over the text that followed that line. A tied
# handle needs no XS layer; it reads like the file handle perl would give (lines by $/, paragraph and record modes, read,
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

# The script's DATA handle, when the setup code was told of one
# (@Zandrel::data; where the modules' tree holds the script, its part ties
# the handle itself).
package Zandrel;

if (@data && !$perl_mode) {
    my $text = INC('@BFS_NAME_DATA@');
    if (defined $text) {
        utf8::decode($text) if $data[1];
        tie *{"$data[0]::DATA"}, 'Zandrel::DATA', $text;
    }
}
