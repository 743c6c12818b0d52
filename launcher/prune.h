// Pruning below the temporary root: what no run has used for a while goes,
// at most once a day.
#pragma once

/* The days after which an unused entry below the temporary root is pruned:
   $ZANDREL_PRUNE_DAYS when it is a decimal number (0: never), else 30. */
long prune_days(void);

/* Shared mode, once the temporary root is set up: when the root's prune
   stamp (".pruned") is a day old or missing, prunes what has not been used
   for prune_days() days: module trees and store files (lib_tree_prune),
   interpreter library and XS object directories whose files were neither
   read nor written since and that no process has mapped or open, and what
   dead writers and removers left; then stamps the root. One run at a time
   does it (the ".pruning" lock file); nothing at all when the root is not
   set up or the setting is 0. */
void prune_when_due(void);
