# Two Moose classes, one extending the other, made immutable, and one object.
package Point;
use Moose;
has x => (is => 'rw', isa => 'Int', default => 0);
has y => (is => 'rw', isa => 'Int', default => 0);
sub sum { my $self = shift; $self->x + $self->y }
__PACKAGE__->meta->make_immutable;

package Point3D;
use Moose;
extends 'Point';
has z => (is => 'rw', isa => 'Int', default => 0);
override sum => sub { my $self = shift; super() + $self->z };
__PACKAGE__->meta->make_immutable;

package main;
my $p = Point3D->new(x => 1, y => 2, z => 3);
print join(',', $p->x, $p->y, $p->z, $p->sum), "\n";
