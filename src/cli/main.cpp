/*
 * Runs the command-line tool on the process's standard output and standard error.
 */
#include "cli/cli.h"

int main(int argc, char** argv)
{
    return CliMain(argc, argv, stdout, stderr);
}
