#!/usr/bin/perl
# Email::MIME picks the classes of its headers by the header's name.
use strict;
use warnings;
use utf8;
use Email::MIME;
binmode STDOUT, ':encoding(UTF-8)';

my $mail = Email::MIME->create(
    header_str => [From => 'Jörg <joerg@example.org>', To => 'corpus@example.org', Subject => 'Grüße'],
    attributes => {content_type => 'text/plain', charset => 'UTF-8', encoding => 'quoted-printable'},
    body_str   => "Hällo\n",
);
print "From: ", $mail->header_str('From'), "\n";
print "Subject (raw): ", $mail->header_raw('Subject'), "\n";
print "Body: ", $mail->body_str;
print "Subject: ", $mail->header_str('Subject'), "\n";
