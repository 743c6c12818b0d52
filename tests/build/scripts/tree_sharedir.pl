# Reads files of share directories through File::ShareDir: one that
# File::ShareDir's own distribution installs, and a distribution's and a
# module's of our own.
use strict;
use warnings;
use File::ShareDir qw(dist_dir dist_file module_file);
use Tree::Shared;

sub slurp {
    open my $fh, '<', $_[0] or die "cannot open $_[0]: $!\n";
    local $/;
    return <$fh>;
}
print slurp(dist_file('File-ShareDir', 'sample.txt'));
print slurp(dist_file('Tree-Shared', 'greeting.txt'));
print slurp(module_file('Tree::Shared', 'note.txt'));
print dist_dir('Tree-Shared') =~ m{/auto/share/dist/Tree-Shared\z} ? "in a share directory\n" : "elsewhere\n";
print Tree::Shared::where(), "\n";
