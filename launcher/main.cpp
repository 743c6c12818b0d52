// Process entry: initialise, rewrite the argument vector, run.
#include "startup.h"

int main(int argc, char **argv, char **envp) {
    if (launcher_init(argv[0]) != 0) return 1;
    int newc = 0;
    char **newv = make_launch_argv(argc, argv, &newc);
    if (!newv) return 1;
    return launch(newc, newv, envp);
}
