# The code of a Perl source text, for the scans of `zandrel build` (the
# tracer's and Module::ScanDeps's): the build tool puts this text in place
# of a marker line in both, so it has no package of its own.
#
# zd_mask_code(TEXT, STRINGS) gives TEXT with what is not code blanked out:
# every character but a line break becomes a blank, so that offsets and
# line numbers stay those of TEXT. Blanked are POD (a line that begins with
# "=word" where a statement may start, to the line that begins with
# "=cut"), comments, the bodies of here-documents, format pictures and
# everything from __END__ or __DATA__ on; with STRINGS set, also the
# contents of strings, quote-like operators and patterns, but for the
# string after "require" or "do" and the strings of a "use base", "use
# parent", "use lib", "use if" or "use autouse" line, which name files and
# modules. The text of a string eval ("eval 'use X'", "eval q{...}",
# "eval <<EOC") is code: its delimiters are blanked and its contents
# masked as code in turn. The second value is the list of the regions
# ([FROM, TO] offsets) that are inside an eval block, a try block or a
# string eval: what is named only there may be missing at run time.
#
# The masking is Perl's own reading of a text, in the small: a "/" is a
# pattern where a term may start and a division after one; "q", "s", "y"
# and their like are quote-like operators unless they are a hash key, a
# method or a sub's name; "<<" is a here-document before a name or a quote.
sub zd_mask_code {
    my ($text, $strings) = @_;
    my @ranges;
    my $masked = zd_mask_part($text, $strings ? 1 : 0, 0, \@ranges);
    return ($masked, \@ranges);
}

# Blanks a part of a text: a copy of it with every character but a line
# break a blank.
sub zd_blank { (my $t = $_[0]) =~ tr/\n/ /c; return $t }

# The words after which a "/" starts a pattern and not a division.
my %zd_term_next = map { $_ => 1 } qw(
    if unless while until and or not xor return split grep map join push unshift when
    lt gt le ge eq ne cmp x print defined ref scalar lc uc
);
# The modules whose "use" line names files or modules in its strings.
my %zd_naming_use = map { $_ => 1 } qw(base parent lib if autouse ok);
my %zd_close = ('(' => ')', '[' => ']', '{' => '}', '<' => '>');
# What a character may start: blanks, a line break, a comment, POD, a
# here-document, a variable, a number, a word, a string.
my %zd_kind = ((map { $_ => ' ' } ' ', "\t", "\r", "\f"), "\n" => "\n", '#' => '#', '=' => '=', '<' => '<',
               (map { $_ => '$' } '$', '@', '%', '&', '*'), (map { $_ => '0' } 0 .. 9), '.' => '.',
               (map { $_ => 'a' } 'a' .. 'z', 'A' .. 'Z', '_'), (map { $_ => '"' } '"', "'", '`'));

# The end (offset after the closing delimiter) of a delimited part that
# starts at $at (just after its opening delimiter $open), or length+1 when
# it does not end.
sub zd_delimited_end {
    my ($tr, $at, $open) = @_;    # the text by reference: it is not copied
    my $close = $zd_close{$open};
    pos($$tr) = $at;
    if (!defined $close) {
        my $q = quotemeta $open;
        return $+[0] if $$tr =~ /\G(?:[^\\$q]++|\\.)*+$q/gcs;
        return length($$tr) + 1;
    }
    my ($o, $c) = (quotemeta $open, quotemeta $close);
    my $depth = 1;
    while ($$tr =~ /\G(?:[^\\$o$c]++|\\.|($o)|$c)/gcs) {
        if (defined $1) { $depth++ }
        elsif (substr($$tr, $-[0], 1) eq $close && --$depth == 0) { return pos $$tr }
    }
    return length($$tr) + 1;
}

sub zd_mask_part {
    my ($t, $strings, $base, $ranges) = @_;
    my $m = $t;
    my $len = length $t;
    my ($expect_term, $stmt) = (1, 1);   # a term may start here; a statement may start here
    my ($w1, $w2) = ('', '');             # the last two significant tokens ("w:NAME" for a word)
    my $use = '';                         # in a "use" line: the module it names
    my @braces;                           # per open brace: its offset when it opens an eval or try block
    my @heredocs;                         # waiting for the line's end: [terminator, indented, as code]
    my $blank = sub { my ($from, $to) = @_; substr($m, $from, $to - $from) = zd_blank(substr($t, $from, $to - $from)) };
    my $code_at = sub {    # the part from..to is a string eval's text: masked as code
        my ($from, $to) = @_;
        return if $to <= $from;
        push @$ranges, [$base + $from, $base + $to];
        substr($m, $from, $to - $from) = zd_mask_part(substr($t, $from, $to - $from), $strings, $base + $from, $ranges);
    };
    my $evalish = sub { $w1 eq 'w:eval' || ($w1 eq '(' && $w2 eq 'w:eval') };
    my $keep_string = sub { $w1 eq 'w:require' || $w1 eq 'w:do' || $zd_naming_use{$use} };
    # A string or quote-like part whose contents run from..to (the
    # delimiters outside): kept, masked as code or blanked.
    my $contents = sub {
        my ($open_at, $from, $to, $end, $interpolates) = @_;
        if ($evalish->()) {
            $blank->($open_at, $from);
            $code_at->($from, $to);
            $blank->($to, $end) if $end > $to;
        } elsif ($strings && !$keep_string->()) {
            $blank->($from, $to);
        }
    };
    pos($t) = 0;
    while (pos($t) < $len) {
        my $at = pos $t;
        my $k = $zd_kind{substr($t, $at, 1)} || '';    # what may start here
        if ($k eq ' ' && $t =~ /\G[ \t\r\f]+/gc) {
            next;
        }
        if ($k eq "\n" && $t =~ /\G\n/gc) {
            # Here-documents begin on the line after the one that names them.
            while (my $h = shift @heredocs) {
                my ($term, $indent, $as_code) = @$h;
                my $from = pos $t;
                my $re = $indent ? qr/\G.*?^([ \t]*\Q$term\E\r?)$/ms : qr/\G.*?^(\Q$term\E\r?)$/ms;
                my ($body_end, $after);
                pos($t) = $from;
                if ($t =~ /$re/gc) {
                    ($body_end, $after) = ($-[1], $+[1]);
                } else {
                    ($body_end, $after) = ($len, $len);
                }
                if ($as_code) {
                    $code_at->($from, $body_end);
                } else {
                    $blank->($from, $body_end);
                }
                $blank->($body_end, $after);
                pos($t) = $after;
                $t =~ /\G\n/gc;
            }
            next;
        }
        if ($k eq '#' && $t =~ /\G#[^\n]*/gc) {
            $blank->($at, pos $t);
            next;
        }
        # POD, where a statement may start.
        if ($k eq '=' && $stmt && ($at == 0 || substr($t, $at - 1, 1) eq "\n") && $t =~ /\G=[A-Za-z]/gc) {
            my $end = $t =~ /\G.*?^=cut\b[^\n]*/gcms ? pos $t : $len;
            $blank->($at, $end);
            pos($t) = $end;
            next;
        }
        # Here-document.
        if ($k eq '<' && $t =~ /\G<<(~?)(?:([A-Za-z_]\w*)|\\([A-Za-z_]\w*)|[ \t]*(["'`])(.*?)\4)/gc) {
            my $term = defined $2 ? $2 : defined $3 ? $3 : $5;
            push @heredocs, [$term, $1 ? 1 : 0, $evalish->() ? 1 : 0];
            ($w2, $w1, $expect_term, $stmt) = ($w1, 'str', 0, 0);
            next;
        }
        # Variables: the sigil and its name, or a punctuation variable.
        if ($k eq '$' && $t =~ /\G(?:\$#(?=[\$\{\w])|[\$\@%&*](?:\^\w|::|\{\^\w+\}|(?=[A-Za-z_]))(?:\w|::)*|\$(?:\$(?:\w|::)*|[^\w\s\{\$:^])|[\@%][-+](?!\w))/gc) {
            my $tok = substr($t, $at, pos($t) - $at);
            if ($tok =~ /\A[%&*]/ && !$expect_term) {
                pos($t) = $at + 1;    # an operator: modulo, and, times
                ($w2, $w1, $expect_term, $stmt) = ($w1, substr($tok, 0, 1), 1, 0);
                next;
            }
            ($w2, $w1, $expect_term, $stmt) = ($w1, 'var', 0, 0);
            next;
        }
        if (($k eq '0' || $k eq '.') && $t =~ /\G(?:0[xXbB][\da-fA-F_]+|\d[\d_]*(?:\.\d[\d_]*)?(?:[eE][+-]?\d+)?|\.\d[\d_]*)/gc) {
            ($w2, $w1, $expect_term, $stmt) = ($w1, 'num', 0, 0);
            next;
        }
        if ($k eq 'a' && $t =~ /\G([A-Za-z_]\w*(?:::\w+)*(?:::)?)/gc) {
            my $word = $1;
            my $after_arrow = $w1 eq '->';
            my $before = $at > 0 ? substr($t, $at - 1, 1) : '';
            if ($word =~ /\A__(?:END|DATA)__\z/ && !$after_arrow) {
                $blank->($at, $len);
                last;
            }
            if ($word eq 'isn' && $t =~ /\G't\b/gc) {    # Test::More's isn't
                ($w2, $w1, $expect_term, $stmt) = ($w1, 'w:isnt', 0, 0);
                next;
            }
            my $hash_key = $t =~ /\G(?=\s*=>)/ || ($w1 eq '{' && $t =~ /\G(?=\s*\})/);
            if (!$after_arrow && !$hash_key && $w1 ne 'w:sub' && $before ne '-'
                && $word =~ /\A(?:q|qq|qw|qr|m|s|tr|y)\z/
                && $t =~ /\G(\s*)([^\w\s])/gc && !(length $1 && $2 eq '#')) {
                my ($open_at, $open) = ($-[2], $2);
                my $from = $open_at + 1;
                my $end = zd_delimited_end(\$t, $from, $open);
                $end = $len if $end > $len;
                my $to = $end > $from ? $end - 1 : $from;
                if ($word =~ /\A(?:s|tr|y)\z/) {
                    # A second part: after the first's end with the same
                    # delimiter, or its own delimiters after a bracketed first.
                    my $second_end = $end;
                    if ($zd_close{$open}) {
                        pos($t) = $end;
                        if ($t =~ /\G\s*([^\w\s])/gc) {
                            my $o2 = $1;
                            $second_end = zd_delimited_end(\$t, pos $t, $o2);
                        }
                    } else {
                        $second_end = zd_delimited_end(\$t, $end, $open);
                    }
                    $second_end = $len if $second_end > $len;
                    $blank->($from, $second_end - 1) if $strings && $second_end > $from;
                    $end = $second_end;
                } elsif ($word eq 'qw' || $word eq 'q' || $word eq 'qq') {
                    $contents->($at, $from, $to, $end, $word eq 'qq');
                } elsif ($strings) {
                    $blank->($from, $to);
                }
                pos($t) = $end;
                $t =~ /\G[a-zA-Z]*/gc;
                ($w2, $w1, $expect_term, $stmt) = ($w1, 'str', 0, 0);
                next;
            }
            pos($t) = $at + length $word;
            # A format: its picture lines, to the line ".", are no code.
            if ($word eq 'format' && $stmt && $t =~ /\G[ \t]*(?:[A-Za-z_][\w:]*)?[ \t]*=[ \t]*\n/gc) {
                my $from = pos $t;
                pos($t) = $from;
                my $end = $t =~ /\G.*?^\.[ \t\r]*$/gcms ? pos $t : $len;
                $blank->($from, $end);
                pos($t) = $end;
                ($w2, $w1, $expect_term, $stmt) = ($w1, ';', 1, 1);
                next;
            }
            $use = '' if $stmt;
            if (($w1 eq 'w:use' || $w1 eq 'w:no') && $use eq "\0") {
                $use = $word;
            }
            $use = "\0" if $stmt && ($word eq 'use' || $word eq 'no');
            ($w2, $w1) = ($w1, "w:$word");
            $expect_term = $hash_key || $after_arrow ? 0 : $zd_term_next{$word} || $word =~ /\A(?:use|no|require|do|eval)\z/ ? 1 : 0;
            # A word that is no known function: a call, whose arguments may follow.
            $expect_term = 1 if !$after_arrow && !$hash_key && $t =~ /\G(?=\s*[\$\@"'])/;
            $stmt = 0;
            next;
        }
        if ($k eq '"' && $t =~ /\G(["'`])/gc) {
            my $q = $1;
            my $from = $at + 1;
            my $end = zd_delimited_end(\$t, $from, $q);
            $end = $len if $end > $len;
            $contents->($at, $from, $end > $from ? $end - 1 : $from, $end, $q ne "'");
            pos($t) = $end;
            ($w2, $w1, $expect_term, $stmt) = ($w1, 'str', 0, 0);
            next;
        }
        if ($expect_term && $t =~ /\G\//gc) {
            my $end = zd_delimited_end(\$t, $at + 1, '/');
            $end = $len if $end > $len;
            $blank->($at + 1, $end - 1) if $strings && $end - 1 > $at + 1;
            pos($t) = $end;
            $t =~ /\G[a-zA-Z]*/gc;
            ($w2, $w1, $expect_term, $stmt) = ($w1, 'str', 0, 0);
            next;
        }
        if ($t =~ /\G\{/gc) {
            # A subscript's brace, or a block's (an eval or try block's
            # noted with its offset).
            my $subscript = $w1 eq 'var' || $w1 eq '->' || $w1 eq 'sub}' || $w1 eq ']';
            push @braces, [($w1 eq 'w:eval' || $w1 eq 'w:try') ? $at : undef, $subscript];
            ($w2, $w1, $expect_term, $stmt) = ($w1, '{', 1, $subscript ? 0 : 1);
            next;
        }
        if ($t =~ /\G\}/gc) {
            my $open = pop(@braces) || [undef, 0];
            push @$ranges, [$base + $open->[0], $base + $at + 1] if defined $open->[0];
            if ($open->[1]) {
                ($w2, $w1, $expect_term, $stmt) = ($w1, 'sub}', 0, 0);
            } else {
                ($w2, $w1, $expect_term, $stmt) = ($w1, '}', 1, 1);
            }
            next;
        }
        if ($t =~ /\G;/gc) {
            ($w2, $w1, $expect_term, $stmt) = ($w1, ';', 1, 1);
            $use = '';
            next;
        }
        if ($t =~ /\G([\)\]])/gc) {
            ($w2, $w1, $expect_term, $stmt) = ($w1, $1, 0, 0);
            next;
        }
        # A sub's prototype: "($;$)" holds no variables.
        if (($w1 eq 'w:sub' || $w2 eq 'w:sub') && $t =~ /\G\([\$\@%&*;\\\[\]\s+_]*\)/gc) {
            ($w2, $w1, $expect_term, $stmt) = ($w1, ')', 0, 0);
            next;
        }
        # One operator at a time ("=<<EOT" is "=" and a here-document).
        if ($t =~ /\G(->|=>|\/\/=?|<=>|\*\*=?|&&=?|\|\|=?|\.\.\.?|>>=?|<<=|[<>=!+\-*\/.%&|^x]=|=~|!~|\+\+|--|[\(\[,<>=!~&|^?:\\%+\-*\/.])/gc) {
            my $op = $1;
            ($w2, $w1, $expect_term, $stmt) = ($w1, $op, $op eq '->' ? 0 : 1, 0);
            next;
        }
        pos($t) = $at + 1;
        ($w2, $w1, $expect_term, $stmt) = ($w1, 'other', 1, 0);
    }
    # A here-document that the text names on its last line has no body.
    return $m;
}

# Whether offset $at lies in one of the regions.
sub zd_in_ranges {
    my ($at, $ranges) = @_;
    for my $r (@$ranges) {
        return 1 if $at >= $r->[0] && $at < $r->[1];
    }
    return 0;
}
