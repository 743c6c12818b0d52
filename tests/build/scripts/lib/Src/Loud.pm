package Src::Loud;
use Src::Upper;
sub loud { shout("filtered") . " at line " . __LINE__ }
1;
