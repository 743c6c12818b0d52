# Structured headers, whose classes Email::MIME::Header loads by name.
use Email::MIME;
my $m = Email::MIME->create(header_str => [From => 'A B <a@example.org>', To => 'c@example.org', Subject => 'hi'],
                            attributes => {content_type => 'text/plain', charset => 'UTF-8', encoding => 'quoted-printable'},
                            body_str => "caf\x{e9}\n");
print $m->header('From'), "\n", $m->header('Subject'), "\n";
my @a = Email::MIME->new($m->as_string)->header_str_pairs;
print scalar(@a), "\n";
