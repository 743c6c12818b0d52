#!/usr/bin/perl
# XML::LibXML: an XS module whose shared object links against libxml2, which
# the executable carries along.
use strict;
use warnings;
use XML::LibXML;

my $doc = XML::LibXML->load_xml(string => <<'XML');
<inventory>
  <item sku="a1" qty="3">bolt</item>
  <item sku="b2" qty="7">nut</item>
  <item sku="c3" qty="1">washer</item>
</inventory>
XML
my @items = $doc->findnodes('//item[@qty > 2]');
print "XML::LibXML: ", join(', ', map { $_->textContent . '=' . $_->getAttribute('qty') } @items), "\n";
my $total = 0;
$total += $_->getAttribute('qty') for $doc->findnodes('//item');
print "total quantity: $total\n";
my $new = XML::LibXML::Document->new('1.0', 'UTF-8');
my $root = $new->createElement('report');
$root->setAttribute(total => $total);
$new->setDocumentElement($root);
print $new->toString;
