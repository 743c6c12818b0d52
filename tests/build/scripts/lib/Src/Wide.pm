package Src::Wide;
sub words { binmode DATA, ':encoding(UTF-8)'; my @w = <DATA>; chomp @w; map { length($_) . " " } @w }
1;
__DATA__
Grüße
日本語
